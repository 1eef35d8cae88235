// The X11 window and the screen refresh as the rest of the emulator sees them.
#pragma once

#include <cstdint>

#include "x11/view.h"

// Xlib's display type, named without pulling Xlib's macros into every user of this header.
typedef struct _XDisplay Display;

// Turns screen bytes from..to (emulated addresses, screen base st) into host pixels in data,
// at the position of from in the unzoomed image: one converter per host pixel format.
using Converter = void (*)(uint32_t st, uint8_t* data, uint32_t from, uint32_t to);

// The window and the screen refresh as the rest of the emulator sees them. The X objects
// themselves (visual, colormap, image, pointer shapes) stay private to x.cpp.
struct HostWindow {
    Display* display = nullptr;     // the connection to the X server, null without a window
    int drawable = 0;               // the window is mapped and may be drawn
    int connection_lost = 0;        // the X connection is lost: shutdown must not touch it
    int push_when_converted = 0;    // a conversion should push the rectangle when done
    // Pending dirty rectangle, unzoomed host pixels, inclusive.
    int dirty_x1 = 0, dirty_y1 = 0, dirty_x2 = 0, dirty_y2 = 0;
    int pointer_inside = 0;         // the pointer is in the window
    int use_shm = 1;                // the MIT-SHM extension is in use
    int pointer_hidden = 0;         // the host pointer is hidden over the window
    ScreenView view;                // where the screen sits in the window

    // The image.
    uint32_t colors[16] = {};       // host pixel of each QL colour index
    int pixel_bytes = 4;            // bytes per host pixel of the X image
    uint8_t* image_buf = nullptr;   // unzoomed host image, xres x yres pixels
    uint8_t* scaled_buf = nullptr;  // the X image's data: the screen scaled to the window
    Converter convert = nullptr;    // the converter for the host pixel format
    // Counters of the conversion work, for measurements: runs converted and screen bytes covered.
    unsigned long conv_runs = 0, conv_bytes = 0;

    // The keyboard's mode.
    int char_mode = 1;              // 1 host-character mode, 0 QL-key mode
    int mode_keysym = 0;            // keysym that toggles the mode
    int alt_keysym = 0;             // keysym that acts as QL ALT
    int alt_mask = 0;               // X modifier bit of the Alt keys
};

// The one window. A global because the X event loop, the timer's refresh, the keyboard and
// pointer translation and the screen patches all work on it, and none of them is handed it.
extern HostWindow host_window;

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
