// Reading, writing and pending tests of serial and pseudo-terminal channels.
//
// The descriptor of a channel is non-blocking: what cannot be read or sent now is "not
// complete", and QDOS asks again within its caller's timeout. The engines readio and writeio
// apply the channel's translation (CR/LF, Ctrl-Z as end of file); ser_read and ser_write
// add the character-set translation and are the callbacks io_handle uses.
#pragma once

#include <cstdint>

#include "devices/serial.h"

// Reads up to *n bytes; no terminator is -1. Returns the status (0 done, QERR_NC short,
// QERR_EF end of file, QERR_TE or QERR_NO on a host failure) and leaves the count in *n.
int readio(SERDEV* sd, uint8_t* buffer, int* n, int terminator = -1);
// Sends up to *n bytes in writes of at most 32. Returns 0, QERR_NC when the line took
// nothing more now, QERR_EF when its far side has gone (the program on a pseudo-terminal,
// the other end of a line), or QERR_NO on a host failure; leaves the count sent in *n.
int writeio(SERDEV* sd, const uint8_t* buffer, int* n);

// io_handle's callbacks (priv is the SERDEV).
int ser_read(void* priv, void* buffer, int n);
int ser_write(void* priv, void* buffer, int n);
int ser_pend(void* priv);
void ser_io(int drv, void* priv);

// The buffer for translating writes: a shared one for up to 8192 bytes, a new block beyond;
// cvf frees only what cva allocated.
uint8_t* cva(int n);
void cvf(uint8_t* p);
