// The X11 window that shows the QL screen: the display connection, the visual and colours,
// the image the converters fill (in shared memory where the server allows it), the pointer
// shapes and the event loop.
#include "qdos/abi.h"
#include "x11/window.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "host/log.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "host/settings.h"
#include "qdos/traps.h"
#include "qdos/rom_patch.h"
#include "qdos/rom_startup.h"
#include "x11/clipboard.h"
#include "x11/screenshot.h"
#include "x11/view.h"
#include "x11/wm.h"
#include "x11/control_socket.h"
#include "x11/keyboard.h"
#include "x11/pointer.h"
#include "x11/screen_convert.h"

// Until the visual is known the image is taken to have 32-bit pixels.
constexpr HostWindow initial_window()
{
    HostWindow w;
    w.convert = QL2Pixmap32;
    return w;
}
HostWindow host_window = initial_window();

namespace {

// The window and the image it shows, and the pointer shapes.
int screen = 0;
Visual* visual = nullptr;
int depth = 0, nplanes = 0, planes = 0;
Colormap cmap = 0;
Window imagewin = 0;
GC gc = nullptr;
XGCValues gc_val;
XImage* image = nullptr;
int shm_used = 0;
XShmSegmentInfo shminfo;
unsigned long black = 0, white = 0;
char win_name[128];
int scr_width = 0, scr_height = 0;
Cursor cursor0 = 0, cursor1 = 0, cursor = 0;
Pixmap empty = 0;
std::vector<uint8_t> screen_pixels;  // the unscaled image the converters fill (host_window.image_buf)
int pixel_factor = 4;                // bytes a pixel of it takes
// The server repeats a held key as presses alone. Without that, its repeats come as a release
// and a press with the same time, and those pairs are taken out here.
bool detectable_repeat = false;

// The window may be resized: the screen is scaled to fit it. Focus changes tell when the
// keyboard goes to another window, which then gets the releases of the keys held down.
constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            EnterWindowMask | LeaveWindowMask | PointerMotionMask | ExposureMask |
                            StructureNotifyMask | FocusChangeMask | ColormapChangeMask;
static_assert(kEventMask == 0xA2807F);

Atom wm_protocols = 0, wm_delete = 0;

const char* const kClassNames[6] = {"StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor", "DirectColor"};

const char* const kColourTable[16] = {"black",   "#0000FF", "#FF0000", "#FF00FF", "#00FF00", "#00FFFF",
                                      "#FFFF00", "#FFFFFF", "#BFBFBF", "#00BFFF", "#FF00BF", "#BF00FF",
                                      "#BFFF00", "#00FFBF", "#FFBF00", "#DFDFDF"};
const char* const kGreyTable[16] = {"black",  "gray15", "gray30", "gray45", "gray60", "gray75",
                                    "gray90", "gray95", "gray5",  "gray10", "gray25", "gray45",
                                    "gray55", "gray70", "gray85", "gray95"};

int myXerr(Display*, XErrorEvent*)
{
    // The first error while shared memory is in use is the server refusing the segment (a
    // remote display): fall back to plain images. Anything else is tolerated.
    if (host_window.use_shm) {
        host_window.use_shm = 0;
    } else if (verbose > 2) {
        std::fprintf(stderr, "X error : probably non-local display, trying to ignore\n");
    }
    return 0;
}

int myXIOerr(Display*)
{
    if (verbose > 1) std::fprintf(stderr, "X connection closed\n");
    host_process.quit = 1;
    host_window.connection_lost = 1;
    cleanup(0);
}

void alloc_colour(int i, const char* name)
{
    XColor c;
    if (XParseColor(host_window.display, cmap, name, &c)) {
        if (XAllocColor(host_window.display, cmap, &c)) host_window.colors[i] = static_cast<uint32_t>(c.pixel);
    }
}

// Puts a rectangle (screen coordinates) of the image on the window. Only that part is scaled,
// so that a flashing cursor does not cost a scaling of the whole screen.
void put_area(int x, int y, int w, int h)
{
    const int x0 = view_to_window_x(host_window.view, x) - host_window.view.off_x, x1 = view_to_window_x(host_window.view, x + w) - host_window.view.off_x;
    const int y0 = view_to_window_y(host_window.view, y) - host_window.view.off_y, y1 = view_to_window_y(host_window.view, y + h) - host_window.view.off_y;
    if (x1 <= x0 || y1 <= y0) return;
    scale_image(host_window.view, host_window.image_buf, host_window.scaled_buf, image->bytes_per_line, host_window.pixel_bytes, x0, y0, x1, y1);
    const unsigned pw = static_cast<unsigned>(x1 - x0), ph = static_cast<unsigned>(y1 - y0);
    if (host_window.use_shm && shm_used)
        XShmPutImage(host_window.display, imagewin, gc, image, x0, y0, host_window.view.off_x + x0, host_window.view.off_y + y0, pw, ph, False);
    else
        XPutImage(host_window.display, imagewin, gc, image, x0, y0, host_window.view.off_x + x0, host_window.view.off_y + y0, pw, ph);
}

bool create_shm_image(int zw, int zh)
{
    image = XShmCreateImage(host_window.display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shminfo,
                            static_cast<unsigned>(zw), static_cast<unsigned>(zh));
    if (!image) return false;
    size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height);
    shminfo.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shminfo.shmid < 0) {
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    shminfo.shmaddr = static_cast<char*>(shmat(shminfo.shmid, nullptr, 0));
    if (shminfo.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(shminfo.shmid, IPC_RMID, nullptr);
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    image->data = shminfo.shmaddr;
    host_window.scaled_buf = reinterpret_cast<uint8_t*>(shminfo.shmaddr);
    shminfo.readOnly = False;
    XShmAttach(host_window.display, &shminfo);
    XSync(host_window.display, False);
    // Removed as soon as both sides have detached, even if the emulator is killed.
    shmctl(shminfo.shmid, IPC_RMID, nullptr);
    shm_used = 1;
    image->bitmap_bit_order = LSBFirst;
    image->byte_order = LSBFirst;
    // A server that cannot reach the segment reports an error here, and myXerr clears host_window.use_shm.
    XShmPutImage(host_window.display, imagewin, gc, image, 0, 0, 0, 0, 10, 10, False);
    XSync(host_window.display, False);
    return host_window.use_shm != 0;
}

void destroy_image()
{
    if (!image) return;
    if (shm_used) {
        image->data = nullptr;
        XDestroyImage(image);
        if (host_window.use_shm) XShmDetach(host_window.display, &shminfo);
        shmdt(shminfo.shmaddr);
        shm_used = 0;
    } else {
        XDestroyImage(image);  // frees host_window.scaled_buf
    }
    image = nullptr;
    host_window.scaled_buf = nullptr;
}

void create_plain_image(int zw, int zh)
{
    host_window.scaled_buf = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(zw) * static_cast<size_t>(zh) * pixel_factor + 256, 1));
    image = XCreateImage(host_window.display, visual, static_cast<unsigned>(depth), ZPixmap, 0, reinterpret_cast<char*>(host_window.scaled_buf),
                         static_cast<unsigned>(zw), static_cast<unsigned>(zh), 8, 0);
}

// The X image of the scaled screen, in shared memory where the server can reach it.
void create_image()
{
    image = nullptr;
    if (host_window.use_shm && !create_shm_image(host_window.view.out_w, host_window.view.out_h)) {
        destroy_image();
        host_window.use_shm = 0;
    }
    if (!image) create_plain_image(host_window.view.out_w, host_window.view.out_h);
    image->bitmap_bit_order = LSBFirst;
    image->byte_order = LSBFirst;
}

// The window has a new size: the screen is scaled anew and shown whole.
void window_resized(int w, int h)
{
    if (w == host_window.view.win_w && h == host_window.view.win_h) return;
    ScreenView fitted = fit_view(scr_width, scr_height, w, h);
    const bool same_image = fitted.out_w == host_window.view.out_w && fitted.out_h == host_window.view.out_h;
    host_window.view = fitted;
    if (!same_image) {
        destroy_image();
        create_image();
    }
    XClearWindow(host_window.display, imagewin);
    if (host_window.drawable) {
        redraw_screen(0, 0, scr_width, scr_height);
        XFlush(host_window.display);
    }
}

// The screen pixels under a window rectangle, put again.
void expose_area(const XExposeEvent& e)
{
    const int x0 = std::max(0, view_to_screen_x(host_window.view, e.x)), y0 = std::max(0, view_to_screen_y(host_window.view, e.y));
    const int x1 = view_to_screen_x(host_window.view, e.x + e.width - 1) + 1, y1 = view_to_screen_y(host_window.view, e.y + e.height - 1) + 1;
    if (x1 > x0 && y1 > y0) redraw_screen(x0, y0, x1 - x0, y1 - y0);
}

// Keys that belong to the window rather than the QL: the QL's keyboard has none of them.
bool window_key(XKeyEvent& e)
{
    switch (XLookupKeysym(&e, 0)) {
    case XK_Print:
        // Print Screen saves the QL screen as a PNG file.
        save_screenshot(nullptr);
        return true;
    case XK_Pause:
        toggle_fullscreen(host_window.display, imagewin);
        return true;
    case XK_Insert:
        if (!(e.state & ShiftMask)) return false;
        paste_clipboard(e.time);
        return true;
    default:
        return false;
    }
}

// Without detectable auto-repeat a held key comes as releases, each followed at once by a
// press with the same time. Such a release and its press are one held key.
bool repeat_pair(const XKeyEvent& release)
{
    if (detectable_repeat || !XEventsQueued(host_window.display, QueuedAfterReading)) return false;
    XEvent next;
    XPeekEvent(host_window.display, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.keycode || next.xkey.time != release.time) return false;
    XNextEvent(host_window.display, &next);
    return true;
}

// The system ROM as the title names it: its family until QDOS has told its version.
char rom_name[32] = "";

// The window title: zk, the system ROM and the memory.
void set_title(const char* rom)
{
    if (rom != rom_name) std::snprintf(rom_name, sizeof rom_name, "%s", rom);
    std::snprintf(win_name, sizeof win_name, "zk - %s, %dK", rom, bus.ram_top / 1024);
    set_wm_title(host_window.display, imagewin, win_name);
}

XVisualInfo* ChooseVisual(Display* d)
{
    XVisualInfo tmpl;
    tmpl.screen = screen;
    int n = 0;
    XVisualInfo* list = XGetVisualInfo(d, VisualScreenMask, &tmpl, &n);
    if (!list || n == 0) {
        std::printf("Warning: there seems to be no suitable visual\n");
        return nullptr;
    }
    static const int order[6] = {TrueColor, StaticColor, DirectColor, PseudoColor, StaticGray, GrayScale};
    XVisualInfo* found = nullptr;
    if (settings.pref_vid != -1) {
        for (int i = 0; i < n && !found; ++i)
            if (list[i].depth > 3 && list[i].visualid == static_cast<VisualID>(settings.pref_vid)) found = &list[i];
        if (!found) std::printf("preferred visual %x not available or has insufficient colormap\n", static_cast<unsigned>(settings.pref_vid));
    } else if (settings.pref_class[0]) {
        int cls = -1;
        for (int c = 0; c < 6; ++c)
            if (strcasecmp(settings.pref_class.c_str(), kClassNames[c]) == 0) cls = c;
        if (cls < 0) {
            std::printf("No Visual Class '%s' found\n", settings.pref_class.c_str());
        } else {
            for (int i = 0; i < n && !found; ++i) {
                if (list[i].c_class != cls) continue;
                if (settings.pref_depth != -1 ? list[i].depth == settings.pref_depth : list[i].depth > 3) found = &list[i];
            }
            if (!found) std::printf("appears no visual of '%s' class available with suitable colormap\n", kClassNames[cls]);
        }
    } else if (settings.pref_depth != DefaultDepth(d, screen)) {
        for (int c = 0; c < 6 && !found; ++c)
            for (int i = 0; i < n && !found; ++i)
                if (list[i].depth == settings.pref_depth && list[i].c_class == order[c]) found = &list[i];
        if (!found) std::printf("preferred depth %d not available\n", settings.pref_depth);
    }
    if (!found) {
        XFree(list);
        return nullptr;
    }
    auto* result = static_cast<XVisualInfo*>(std::malloc(sizeof(XVisualInfo)));
    *result = *found;
    XFree(list);
    if (verbose > 2) std::printf("using visual %p, class %d\n", static_cast<void*>(result->visual), result->c_class);
    if (settings.color && (result->c_class == StaticGray || result->c_class == GrayScale)) settings.color = 0;
    return result;
}

void allocColors(Colormap map)
{
    (void)map;
    planes = depth;
    const char* const* table = settings.color ? kColourTable : kGreyTable;
    if (depth <= 3) {
        std::printf("sorry, support fo monochrome display is experimental\n");
        host_window.colors[0] = host_window.colors[1] = host_window.colors[4] = host_window.colors[5] = static_cast<uint32_t>(black);
        host_window.colors[2] = host_window.colors[3] = host_window.colors[6] = host_window.colors[7] = static_cast<uint32_t>(white);
    }
    if (depth <= 7) {
        host_window.colors[0] = host_window.colors[1] = static_cast<uint32_t>(black);
        host_window.colors[14] = host_window.colors[15] = static_cast<uint32_t>(white);
        for (int i = 1; i <= 14; ++i) alloc_colour(i, table[i]);
    } else {
        for (int i = 0; i <= 15 - settings.fwhite; ++i) alloc_colour(i, table[i]);
    }
    if (!(settings.fwhite == 0 && settings.color)) host_window.colors[14] = host_window.colors[15] = static_cast<uint32_t>(white);
}

void setwmhints()
{
    XWMHints hints;
    hints.flags = StateHint;
    hints.initial_state = settings.start_iconic ? IconicState : NormalState;
    XSetWMHints(host_window.display, imagewin, &hints);
}

}  // namespace

void draw_chunk()
{
    if (host_window.dirty_x1 > host_window.dirty_x2 || host_window.dirty_y1 > host_window.dirty_y2) return;
    int w = host_window.dirty_x2 - host_window.dirty_x1 + 1, h = host_window.dirty_y2 - host_window.dirty_y1 + 1;
    QClip(&host_window.dirty_x1, &host_window.dirty_y1, &w, &h);
    if (!host_window.drawable || !image) return;
    put_area(host_window.dirty_x1, host_window.dirty_y1, w, h);
    empty_rect();
    XFlush(host_window.display);
}

void redraw_screen(int x, int y, int width, int height)
{
    if (!image) return;
    if (host_window.dirty_x1 < x) x = host_window.dirty_x1;
    if (host_window.dirty_y1 < y) y = host_window.dirty_y1;
    QClip(&x, &y, &width, &height);
    put_area(x, y, width, height);
    empty_rect();
}

void FlushDisplay() { scrconv(); }

void do_xflush()
{
    if (host_window.display) XFlush(host_window.display);
}

void x_reset_state()
{
    if (!host_window.display) return;
    if (settings.do_grab) {
        if (host_window.char_mode)
            XUngrabKey(host_window.display, AnyKey, AnyModifier, imagewin);
        else
            XGrabKey(host_window.display, AnyKey, AnyModifier, imagewin, False, GrabModeAsync, GrabModeAsync);
    }
    ResetMousePtr();
}

void ResetMousePtr()
{
    if (!host_window.display) return;
    XDefineCursor(host_window.display, imagewin, host_window.pointer_hidden ? cursor : (host_window.char_mode ? cursor1 : cursor0));
}

void x_warp_pointer(int x, int y)
{
    if (!host_window.display) return;
    XWarpPointer(host_window.display, None, imagewin, 0, 0, 0, 0, x, y);
    XFlush(host_window.display);
}

void InvisibleMousePtr()
{
    if (host_window.display) XDefineCursor(host_window.display, imagewin, cursor);
}

void x_screen_open(int frk)
{
    scr_width = qlscreen.xres;
    scr_height = qlscreen.yres;

    host_window.display = XOpenDisplay(nullptr);
    if (!host_window.display) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            log_message(kError, "no X display: DISPLAY is not set; set it to a running X server, or use -p to run without a window");
        else
            log_message(kError, "cannot open the X display \"%s\" named by DISPLAY; check that it runs and lets you in, or use -p to run without a window",
                        name);
        cleanup_ipc();  // no socket file of a run that never started is left behind
        std::exit(1);
    }
    if (!frk) init_keymap();
    // Auto-repeat is a setting of the whole display, shared by every client: it is left alone.
    // This window alone gets a held key's repeats as presses without releases, and ignores them
    // (the QL repeats a held key itself).
    Bool supported = False;
    detectable_repeat = XkbSetDetectableAutoRepeat(host_window.display, True, &supported) && supported;
    XSetErrorHandler(myXerr);
    XSetIOErrorHandler(myXIOerr);

    if (host_window.use_shm) {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (XShmQueryVersion(host_window.display, &major, &minor, &pixmaps)) {
            if (verbose > 2)
                std::fprintf(stderr, "Using MIT Shared Memory Extension %d.%d, %s shared pixmaps.\n", major, minor,
                             pixmaps ? "with" : "without");
        } else {
            if (verbose > 2) std::fprintf(stderr, "MIT Shared Memory Extension not supported.\n");
            host_window.use_shm = 0;
        }
    }

    screen = DefaultScreen(host_window.display);
    XVisualInfo* chosen = nullptr;
    if (settings.pref_vid != -1 || settings.pref_class[0] || settings.pref_depth != -1) chosen = ChooseVisual(host_window.display);
    if (chosen) {
        visual = chosen->visual;
        depth = chosen->depth;
        std::free(chosen);
    } else {
        depth = DefaultDepth(host_window.display, screen);
        visual = DefaultVisual(host_window.display, screen);
        if (verbose > 2) std::printf("using default visual %p\n", static_cast<void*>(visual));
        XVisualInfo vi;
        for (int cls = DirectColor; cls >= StaticGray; --cls) {
            if (XMatchVisualInfo(host_window.display, screen, depth, cls, &vi)) {
                if (cls <= StaticColor) settings.color = 0;
                break;
            }
        }
    }
    nplanes = depth;

    black = BlackPixel(host_window.display, screen);
    white = WhitePixel(host_window.display, screen);
    Window root = RootWindow(host_window.display, screen);
    if (visual == DefaultVisual(host_window.display, screen) && depth > 4)
        cmap = DefaultColormap(host_window.display, screen);
    else
        cmap = XCreateColormap(host_window.display, root, visual, AllocNone);

    XSetWindowAttributes attr;
    attr.background_pixel = black;
    attr.border_pixel = black;
    attr.colormap = cmap;
    int win_w = 0, win_h = 0, win_x = 0, win_y = 0;
    first_size(host_window.display, scr_width, scr_height, settings.zoom * scr_width, settings.zoom * scr_height, &win_w, &win_h);
    first_position(host_window.display, win_w, win_h, &win_x, &win_y);
    host_window.view = fit_view(scr_width, scr_height, win_w, win_h);
    imagewin = XCreateWindow(host_window.display, root, win_x, win_y, static_cast<unsigned>(win_w), static_cast<unsigned>(win_h), 0, depth,
                             InputOutput, visual, CWBackPixel | CWBorderPixel | CWColormap, &attr);
    XSetWindowColormap(host_window.display, imagewin, cmap);

    setwmhints();
    set_wm_identity(host_window.display, imagewin);
    XSelectInput(host_window.display, imagewin, kEventMask);
    // The size the program asks for is the QL's own screen; the window may be resized freely.
    XSizeHints size;
    size.flags = PSize;
    size.width = scr_width;
    size.height = scr_height;
    XSetWMNormalHints(host_window.display, imagewin, &size);
    set_title(rom_name[0] ? rom_name : patched_rom.is_minerva ? "Minerva" : "QDOS");
    clipboard_init(host_window.display, imagewin);
    // A window manager asks before it closes the window; the emulator then ends normally.
    wm_protocols = XInternAtom(host_window.display, "WM_PROTOCOLS", False);
    wm_delete = XInternAtom(host_window.display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(host_window.display, imagewin, &wm_delete, 1);

    if (settings.parent_window) XReparentWindow(host_window.display, imagewin, static_cast<Window>(std::strtoul(settings.parent_window, nullptr, 16)), 0, 0);
    XMapWindow(host_window.display, imagewin);
    host_window.drawable = 0;

    gc_val.foreground = white;
    gc_val.background = black;
    gc = XCreateGC(host_window.display, imagewin, GCForeground | GCBackground, &gc_val);
    XSetForeground(host_window.display, gc, white);
    XSetBackground(host_window.display, gc, black);
    if (!frk) allocColors(cmap);
    XClearWindow(host_window.display, imagewin);
    XSelectInput(host_window.display, imagewin, kEventMask);

    pixel_factor = depth <= 7 ? 1 : depth <= 15 ? 2 : 4;
    screen_pixels.assign(static_cast<size_t>(scr_width) * static_cast<size_t>(scr_height) * pixel_factor + 256, 0);
    host_window.image_buf = screen_pixels.data();
    create_image();
    host_window.pixel_bytes = (image->bits_per_pixel + 7) / 8;
    host_window.convert = choose_converter(depth, image->bits_per_pixel);
    // The image starts as a conversion of the whole screen, and the shadow as a copy of what
    // it shows: a shadow of 0xFF bytes alone would hide white mode-4 areas (all bits set)
    // that were never converted.
    conv_chunk(qlscreen.zk_lo, qlscreen.zk_hi);
    std::memcpy(screen_changes.oldscr, mem() + qlscreen.zk_lo, qlscreen.zk_len);

    char zeros[32] = {};
    empty = XCreateBitmapFromData(host_window.display, imagewin, zeros, 16, 16);
    cursor0 = XCreateFontCursor(host_window.display, 2);
    cursor1 = XCreateFontCursor(host_window.display, 30);
    XColor none{};
    cursor = XCreatePixmapCursor(host_window.display, empty, empty, &none, &none, 0, 0);
    x_reset_state();
    XFlush(host_window.display);
}

void x_title_from_rom()
{
    if (!host_window.display) return;
    // The version that QDOS itself reports (MT.INF), as four characters in D2.
    SavedRegs saved;
    save_regs(saved);
    QLtrap(1, qdos::kMtInf, 200000);
    const uint32_t v = static_cast<uint32_t>(cpu.reg[2]);
    const bool ok = cpu.reg[0] == 0;
    restore_regs(saved);
    char version[5] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v), 0};
    for (char& c : version)
        if (c && (c < 0x20 || c > 0x7E)) c = '?';
    char rom[32];
    std::snprintf(rom, sizeof rom, "%s %s", patched_rom.is_minerva ? "Minerva" : "QDOS", ok ? version : "");
    set_title(rom);
    XFlush(host_window.display);
}

void x_screen_close()
{
    if (!host_window.display) return;
    XFlush(host_window.display);
    destroy_image();
    XCloseDisplay(host_window.display);
    host_window.display = nullptr;
}

void process_events()
{
    if (!host_window.display) return;
    XEvent ev;
    // Every event in the order it came, so that a change of the keyboard mapping applies to
    // the keys pressed after it and to none before.
    while (XPending(host_window.display)) {
        XNextEvent(host_window.display, &ev);
        switch (ev.type) {
        case KeyPress:
            host_window.pointer_inside = 1;
            if (key_repeats(ev.xkey.keycode, 1)) break;
            if (window_key(ev.xkey)) break;
            xql_key(&ev.xkey, 1);
            break;
        case KeyRelease:
            if (repeat_pair(ev.xkey)) break;
            key_repeats(ev.xkey.keycode, 0);
            xql_key(&ev.xkey, 0);
            break;
        case FocusOut:
            // The keys held now are released in another window, where this one cannot see it.
            if (ev.xfocus.mode == NotifyNormal && ev.xfocus.detail != NotifyInferior) release_all_keys();
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&ev.xmapping);
            if (ev.xmapping.request != MappingPointer) refresh_keymap();
            break;
        case ButtonPress:
            host_window.pointer_inside = 1;
            // The middle button pastes, unless the Pointer Environment takes it for its hot key.
            if (ev.xbutton.button == Button2 && !ql_pointer.has_ptr) paste_primary(ev.xbutton.time);
            else QLButton(static_cast<int>(ev.xbutton.button), 1);
            break;
        case ButtonRelease:
            if (ev.xbutton.button != Button2 || ql_pointer.has_ptr) QLButton(static_cast<int>(ev.xbutton.button), 0);
            break;
        case MotionNotify:
            if (ev.xmotion.window == imagewin) {
                QLMovePointer(ev.xmotion.x, ev.xmotion.y);
                host_window.pointer_inside = 1;
            }
            break;
        case EnterNotify:
            host_window.pointer_inside = 1;
            break;
        case LeaveNotify:
            host_window.pointer_inside = 0;
            break;
        case Expose:
            host_window.drawable = 1;
            scrconv();
            expose_area(ev.xexpose);
            while (XCheckTypedWindowEvent(host_window.display, imagewin, Expose, &ev)) expose_area(ev.xexpose);
            XFlush(host_window.display);
            break;
        case UnmapNotify:
            host_window.drawable = 0;
            break;
        case MapNotify:
            host_window.drawable = 1;
            break;
        case ConfigureNotify:
            if (ev.xconfigure.window == imagewin) window_resized(ev.xconfigure.width, ev.xconfigure.height);
            break;
        case DestroyNotify:
            // The window is gone (closed from outside): the emulator ends as after a quit.
            if (ev.xdestroywindow.window == imagewin) host_process.quit = 1;
            break;
        case ClientMessage:
            // The window manager's request to close the window; the emulator then ends normally.
            if (ev.xclient.message_type == wm_protocols && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) host_process.quit = 1;
            break;
        case SelectionNotify:
            clipboard_event(ev.xselection);
            break;
        default:
            break;
        }
    }
    // Until the ROM has reached its extension scan the bus does not keep the screen pages
    // tracked, and the run loop does not refresh: compare the whole screen with the shadow on
    // every tick instead, so that the start-up prompt shows. Only what changed is converted.
    // When the tracking comes into force, pages written since that last comparison may still
    // be plain RAM and unmarked: compare them all once more.
    static bool tracked = false;
    if (!screen_changes.do_update && host_window.drawable && image) {
        std::memset(screen_changes.scrModTable, 1, static_cast<size_t>(screen_changes.sct_size));
        scrconv();
    } else if (screen_changes.do_update && !tracked) {
        std::memset(screen_changes.scrModTable, 1, static_cast<size_t>(screen_changes.sct_size));
    }
    tracked = screen_changes.do_update != 0;
}
