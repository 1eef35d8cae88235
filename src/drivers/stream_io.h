// Byte-stream I/O shared by the host drivers: the trap #3 operations carried out through a
// device's read, write and pending callbacks.
#pragma once

#include <cstdint>

// Callbacks of a byte-stream device. read: bytes read (> 0), 0 at the end of the data, or a
// QDOS error. write: bytes written or a QDOS error. pend: 0 when input is waiting, else
// QERR_NC or QERR_EF.
using io_read_fn = int (*)(void* priv, void* buf, int len);
using io_write_fn = int (*)(void* priv, void* buf, int len);
using io_pend_fn = int (*)(void* priv);

// Carries out the trap #3 operation in D0 (byte, line and string I/O, file load and save)
// on the emulated registers through the three callbacks.
void io_handle(io_read_fn read, io_write_fn write, io_pend_fn pend, void* priv);

// Reads up to *count bytes from the device into emulated memory at addr, one line (up to and
// including a line feed) or one string. Returns the QDOS code of the operation and leaves the
// number of bytes stored in *count.
int ioread(io_read_fn read, void* priv, uint32_t addr, uint32_t* count, bool lineMode);
