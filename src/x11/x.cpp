// The X11 window, until it is built: the emulator runs without one, and nothing is drawn.
#include "x11/x.h"

int screen_drawable = 0;
int xbreak = 0;
int do_update = 0;
int finishflag = 0;
int rx1 = 0, ry1 = 0, rx2 = 0, ry2 = 0;

// The window is not built yet: no display is opened.
void x_screen_open(int /*frk*/) {}
// The window is not built yet: there is nothing to close.
void x_screen_close() {}
// The window is not built yet: there are no X events.
void process_events() {}
// The screen refresh is not built yet: screen memory is not converted.
void FlushDisplay() {}
// The window is not built yet: there is no host pointer to hide.
void InvisibleMousePtr() {}
// The window is not built yet: there is no host pointer to show.
void ResetMousePtr() {}
