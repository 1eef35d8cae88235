// The X11 window and the screen refresh as the rest of the emulator sees them.
#pragma once

#include <cstdint>

extern int screen_drawable;  // the window is mapped and may be drawn
extern int xbreak;           // the X connection is lost: shutdown must not touch it
extern int do_update;        // screen write tracking is in force
extern int finishflag;       // a conversion should push the rectangle when done
extern int rx1, ry1, rx2, ry2;  // pending dirty rectangle, unzoomed host pixels, inclusive

// Opens the display and the window; frk is nonzero in a forked child re-opening its own.
void x_screen_open(int frk);
void x_screen_close();
// Drains pending X events (keys, buttons, motion, exposure).
void process_events();
// Converts changed screen memory and puts it on the window.
void FlushDisplay();
void InvisibleMousePtr();
void ResetMousePtr();
