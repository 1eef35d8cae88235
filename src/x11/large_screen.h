// Screens larger than the QL's 512 x 256: geometry and the console driver hooks.
//
// QDOS knows only its own screen at 0x20000. The first instructions of the console driver's
// open and I/O routines are replaced by private opcodes, so that windows which fit the larger
// screen are set up by the host and console channels draw into the real screen memory. In
// script mode the same I/O hook puts the console on standard input and output.
#pragma once

#include <cstdint>

#include "drivers/device_driver.h"

// The screen description a Pointer Environment keeps in QL memory (big-endian there).
struct SCREENDEF {
    uint32_t scrbase;
    uint32_t scrlen;
    uint16_t linel;
    uint16_t xres;
    uint16_t yres;
};

// Where the console driver's patches sit.
struct ConsolePatch {
    uint32_t driver = 0;   // the console driver's linkage block
    uint32_t io = 0;       // its I/O routine, whose first instruction is replaced
    uint32_t open = 0;     // its open routine, whose first instruction is replaced
    int ptr_patched = 0;   // the Pointer Environment's screen driver is patched as well
};

// The one console driver. A global because its patched entries, reached from QDOS through
// private opcodes, go on into the ROM's routines through it.
extern ConsolePatch console_patch;
// The names of the console driver's two devices, which the open hook decodes.
extern const NAME_PARS scr_name, con_name;

void init_xscreen();
void devpefio_cmd();  // 0xAAB1
void devpefo_cmd();   // 0xAAB2
void XPatchPTRENV();
void scan_patch_chans(uint32_t driver);
void mangle_args(const char* device);
