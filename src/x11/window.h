// The X11 window and the screen refresh as the rest of the emulator sees them.
#pragma once

#include <cstdint>

// Xlib's display type, named without pulling Xlib's macros into every user of this header.
typedef struct _XDisplay Display;

extern Display* display;     // the connection to the X server, null without a window
extern int screen_drawable;  // the window is mapped and may be drawn
extern int xbreak;           // the X connection is lost: shutdown must not touch it
extern int finishflag;       // a conversion should push the rectangle when done
extern int rx1, ry1, rx2, ry2;  // pending dirty rectangle, unzoomed host pixels, inclusive

// Opens the display and the window; frk is nonzero in a forked child re-opening its own.
void x_screen_open(int frk);
void x_screen_close();
// Names the system ROM in the window title, by the version QDOS reports; once QDOS runs.
void x_title_from_rom();
// Drains pending X events (keys, buttons, motion, exposure).
void process_events();
// Converts changed screen memory and puts it on the window.
void FlushDisplay();
void InvisibleMousePtr();
void ResetMousePtr();
// Moves the X pointer to a position in the window.
void x_warp_pointer(int x, int y);
// Puts the dirty rectangle on the window and empties it.
void draw_chunk();
// Puts a rectangle of the current image on the window (exposure, full redraw); no flush.
void redraw_screen(int x, int y, int width, int height);
// Applies the key grab and pointer shape of the current keyboard mode.
void x_reset_state();
void do_xflush();

extern int inside;     // the pointer is in the window
extern int shmflag;    // the MIT-SHM extension is in use
extern int invisible;  // the host pointer is hidden over the window
