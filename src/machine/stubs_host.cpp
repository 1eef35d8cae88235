// Entry points of parts of the machine that do not exist yet, so that the timer housekeeping
// and the I/O page can call them already.
#include <cstdint>

#include "fs/emudev.h"
#include "machine/stubs_host.h"

// The sound device is not built yet: nothing is ever held back.
void* delay_list = nullptr;
void zk_sound() {}

// The microdrive hardware is not emulated yet (drives are served by the directory devices):
// control register writes are dropped.
void WriteMdvControl(uint8_t /*d*/) {}
