/*
 * Publishes properties on a window through Xlib, computes a starting size and position from the
 * default screen's dimensions, and switches full-screen. The full-screen switch first queries the
 * root window's properties, then either sends the window manager a request or resizes the window
 * itself. Only the second path uses the geometry in saved, which is a single record and so serves
 * one window at a time. The callers own the display connection and the window.
 */
#include "x11/wm.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The geometry to go back to after a full-screen of our own.
struct Saved {
    // True only between our own enlargement and the way back; the geometry below has meaning only
    // then.
    bool full = false;
    int x = 0, y = 0;
    unsigned w = 0, h = 0;
} saved;

// Whether a window manager that supports full-screen windows runs: it names its check window
// on the root and lists _NET_WM_STATE_FULLSCREEN among what it supports.
bool wm_does_fullscreen(Display* d)
{
    Window root = DefaultRootWindow(d);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool check = XGetWindowProperty(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW, &type, &format,
                                    &n, &after, &data) == Success &&
                 data && n == 1;
    if (data) XFree(data);
    if (!check) return false;
    // The first buffer is already freed; without this reset, a failed second query could free it
    // again.
    data = nullptr;
    bool supported = false;
    const Atom wanted = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), 0, 4096, False, XA_ATOM, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32) {
        // Xlib hands over format 32 items as an array of long, even where long has 64 bits, so the
        // step must be long and not a 32-bit type.
        const auto* atoms = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < n && !supported; ++i) supported = static_cast<Atom>(atoms[i]) == wanted;
    }
    if (data) XFree(data);
    return supported;
}

}  // namespace

void set_wm_identity(Display* d, Window w)
{
    XClassHint cls;
    char res_name[] = "zk", res_class[] = "zk";
    cls.res_name = res_name;
    cls.res_class = res_class;
    XSetClassHint(d, w, &cls);

    // The spare zeroed byte keeps the name terminated even if gethostname cuts it short.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char* list[1] = {host};
        XTextProperty prop;
        if (XStringListToTextProperty(list, 1, &prop)) {
            XSetWMClientMachine(d, w, &prop);
            XFree(prop.value);
        }
    }
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

void set_wm_title(Display* d, Window w, const char* title)
{
    XStoreName(d, w, title);
    XSetIconName(d, w, title);
    // The same in UTF-8 for window managers that read only the newer property (the title is
    // ASCII).
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const auto* text = reinterpret_cast<const unsigned char*>(title);
    const int len = static_cast<int>(std::strlen(title));
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace, text, len);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_ICON_NAME", False), utf8, 8, PropModeReplace, text, len);
}

void first_size(Display* d, int src_w, int src_h, int want_w, int want_h, int* w, int* h)
{
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    *w = want_w;
    *h = want_h;
    // If either side is too large, both are recomputed from src_w and src_h, which must be
    // positive. For a 512 x 256 source wanting 2048 x 1024 on a 1280 x 1024 display, 1280 * 256 is
    // below 1024 * 512, so width is the limit and the result is 1280 x 640.
    if (*w <= sw && *h <= sh) return;
    // The largest size with the screen's proportions that the display holds.
    if (static_cast<long>(sw) * src_h <= static_cast<long>(sh) * src_w) {
        *w = sw;
        *h = std::max(1, static_cast<int>(static_cast<long>(sw) * src_h / src_w));
    } else {
        *h = sh;
        *w = std::max(1, static_cast<int>(static_cast<long>(sh) * src_w / src_h));
    }
}

void first_position(Display* d, int w, int h, int* x, int* y)
{
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    *x = std::max(0, (sw - w) / 2);
    *y = std::max(0, (sh - h) / 2);
}

void toggle_fullscreen(Display* d, Window w)
{
    if (wm_does_fullscreen(d)) {
        // Zeroing leaves data.l[2] at 0, meaning no second state to change.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // toggle
        ev.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
        ev.xclient.data.l[3] = 1;  // asked by an application
        // The request goes to the root window with these masks because that is where a window
        // manager listens.
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(d);
        return;
    }
    if (!saved.full) {
        Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned bw = 0, depth = 0;
        if (!XGetGeometry(d, w, &root, &x, &y, &saved.w, &saved.h, &bw, &depth)) return;
        // XGetGeometry gives a position relative to the parent, which may be a window manager's
        // frame, so the origin is translated to root coordinates.
        XTranslateCoordinates(d, w, root, 0, 0, &saved.x, &saved.y, &child);
        saved.full = true;
        XMoveResizeWindow(d, w, 0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                          static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d))));
        XRaiseWindow(d, w);
    } else {
        saved.full = false;
        XMoveResizeWindow(d, w, saved.x, saved.y, saved.w, saved.h);
    }
    // Xlib buffers requests; this sends them now.
    XFlush(d);
}
