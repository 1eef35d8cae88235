// What the window tells the window manager, and what it asks of it: its name and class, the
// process that owns it, where it first goes, and full-screen.
#pragma once

#include <X11/Xlib.h>

// Class "zk", the process id and the host name, so that a window manager, a pager or a
// screen-sharing tool can tell which process the window belongs to.
void set_wm_identity(Display* d, Window w);
// Title and icon name.
void set_wm_title(Display* d, Window w, const char* title);
// The first size of a window that wants want_w x want_h with the proportions of src_w x
// src_h: as asked, or scaled down to fit the screen.
void first_size(Display* d, int src_w, int src_h, int want_w, int want_h, int* w, int* h);
// The first position: centred on the screen, or its top left corner when the window is not
// smaller than the screen.
void first_position(Display* d, int w, int h, int* x, int* y);
// Full-screen on and off. A window manager that knows full-screen windows is asked to do it;
// without one the window itself covers the screen and goes back afterwards.
void toggle_fullscreen(Display* d, Window w);
