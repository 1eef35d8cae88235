// The QL in an X11 window: zk boots a real ROM on a private Xvfb server, and the window is
// checked from outside. The pixels are compared with the QL's screen memory, read from the
// running process and decoded here independently of zk's own converters; keys are typed with
// xdotool and must reach the QL with the codes a real QL gives.
// GoogleTest and the bus layout come before Xlib, whose macros (None, Bool) would clash with
// their names.
#include <gtest/gtest.h>

#include <cstddef>

#include "cpu/bus.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/xvfb_server.h"
#include "e2e/zk_process.h"
#include "ql_screen_reference.h"
#include "hw/zx8302.h"
#include "hw/ipc_keyboard.h"
#include "x11/window.h"
#include "support/in_path.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;


// Addresses of zk's memory image and display mode: the binary is linked without position
// independence, so the symbol values are the addresses in the running process, and a field's
// address is its struct's plus the field's offset.
struct Symbols {
    unsigned long image = 0, mode = 0, runs = 0, bytes = 0, keyrow = 0;
};
Symbols zk_symbols()
{
    Symbols s;
    std::string cmd = std::string("nm ") + ZK_BINARY;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return s;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long addr;
        char type;
        char name[400];
        if (std::sscanf(line, "%lx %c %399s", &addr, &type, name) != 3) continue;
        if (!std::strcmp(name, "bus")) s.image = addr + offsetof(Bus, image);
        if (!std::strcmp(name, "zx8302")) s.mode = addr + offsetof(Zx8302, display_mode);
        if (!std::strcmp(name, "host_window")) {
            s.runs = addr + offsetof(HostWindow, conv_runs);
            s.bytes = addr + offsetof(HostWindow, conv_bytes);
        }
        if (!std::strcmp(name, "ipc")) s.keyrow = addr + offsetof(Ipc, keyrow);
    }
    pclose(f);
    return s;
}

// One zk process with a window on the given display.
class ZkWindow {
public:
    ZkWindow(const std::string& display, const std::string& rom, int zoom, const std::string& dir, const std::string& extra_cfg = "",
             const std::vector<std::string>& extra_args = {})
        : dir_(dir)
    {
        std::ofstream(dir + "/kavorc") << extra_cfg;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QL_ROM", rom_path(rom).c_str(), 1);
            setenv("HOME", dir.c_str(), 1);
            setenv("KAVO_CFG", (dir + "/kavorc").c_str(), 1);
            int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::string z = std::to_string(zoom);
            std::vector<std::string> args = {"zk"};
            for (const std::string& o : test_engine_options()) args.push_back(o);
            args.insert(args.end(), {"-z", z, "-v", "3"});
            args.insert(args.end(), extra_args.begin(), extra_args.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ZK_BINARY, argv.data());
            _exit(127);
        }
    }
    ~ZkWindow()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string output() const
    {
        std::ifstream f(dir_ + "/out");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Waits for the end; the exit status, or -1 (killed by a signal or still running).
    int wait_exit(std::chrono::milliseconds limit)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // Where the binary is loaded: 0 for a fixed-address executable, the base of its first
    // mapping for a position-independent one (the sanitizer builds).
    unsigned long load_bias() const
    {
        std::ifstream elf(ZK_BINARY, std::ios::binary);
        char hdr[18] = {};
        elf.read(hdr, sizeof hdr);
        if (hdr[16] != 3) return 0;  // e_type ET_DYN
        std::string real = std::filesystem::canonical(ZK_BINARY).string();
        std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.size() < real.size() || line.compare(line.size() - real.size(), real.size(), real) != 0) continue;
            return std::stoul(line.substr(0, line.find('-')), nullptr, 16);
        }
        return 0;
    }
    // Reads emulated memory from the running process.
    bool read_mem(unsigned long addr, void* buf, size_t len) const
    {
        addr += load_bias();
        std::string path = "/proc/" + std::to_string(pid_) + "/mem";
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        bool ok = pread(fd, buf, len, static_cast<off_t>(addr)) == static_cast<ssize_t>(len);
        close(fd);
        return ok;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string dir_;
};

Window find_zk_window(Display* d, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Window root_ret, parent, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                XClassHint h;
                if (XGetClassHint(d, kids[i], &h)) {
                    bool ours = h.res_class && !std::strcmp(h.res_class, "zk") && h.res_name && !std::strcmp(h.res_name, "zk");
                    XFree(h.res_name);
                    XFree(h.res_class);
                    if (ours) {
                        Window w = kids[i];
                        XFree(kids);
                        return w;
                    }
                }
            }
            if (kids) XFree(kids);
        }
        if (std::chrono::steady_clock::now() >= until) return 0;
        std::this_thread::sleep_for(50ms);
    }
}

// The QL's colours as 8-bit RGB, indices 0 to 15; 14 and 15 are true white by default.
const uint32_t kRgb[16] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF,
                           0xBFBFBF, 0x00BFFF, 0xFF00BF, 0xBF00FF, 0xBFFF00, 0x00FFBF, 0xFFFFFF, 0xFFFFFF};

int ref_index(const uint8_t* scr, int x, int y, int mode) { return ql_pixel_index(scr, x, y, mode); }

int shift_of(unsigned long m)
{
    int s = 0;
    while (m && !(m & 1)) {
        m >>= 1;
        ++s;
    }
    return s;
}
int bits_of(unsigned long m) { return __builtin_popcountl(m); }

// A channel of a 24-bit colour as the server stores it with the given mask: the top bits.
unsigned channel(uint32_t rgb, int sh8, unsigned long mask) { return ((rgb >> sh8) & 0xFF) >> (8 - bits_of(mask)); }

// Keysyms that the keyboard mapping lacks, bound to spare keycodes for as long as the object
// lives. xdotool binds such a keysym itself for the moment of one key stroke and takes the
// binding back at once; an X client busy for a moment looks the key up after that and finds
// the keycode empty. X key events carry the keycode only, so no client can do better: the
// binding must outlast the key's arrival.
class SpareKeys {
public:
    SpareKeys(Display* d, std::initializer_list<const char*> names) : d_(d)
    {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(d, &min, &max);
        KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!map) return;
        per_ = per;
        int kc = max;
        for (const char* name : names) {
            // The highest keycode that has no keysym at all.
            for (; kc >= min; --kc) {
                bool empty = true;
                for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
                if (empty) break;
            }
            if (kc < min) break;
            std::vector<KeySym> syms(static_cast<size_t>(per), NoSymbol);
            syms[0] = XStringToKeysym(name);
            if (per > 1) syms[1] = syms[0];
            XChangeKeyboardMapping(d, kc, per, syms.data(), 1);
            codes_.push_back(kc--);
        }
        XFree(map);
        XSync(d, False);
        ok_ = codes_.size() == names.size();
    }
    ~SpareKeys() { restore(); }
    // Takes the keys back; before the display is closed.
    void restore()
    {
        std::vector<KeySym> none(static_cast<size_t>(std::max(per_, 1)), NoSymbol);
        for (int kc : codes_) XChangeKeyboardMapping(d_, kc, per_, none.data(), 1);
        if (!codes_.empty()) XSync(d_, False);
        codes_.clear();
    }
    bool ok() const { return ok_; }

private:
    Display* d_;
    int per_ = 1;
    bool ok_ = false;
    std::vector<int> codes_;
};

struct Capture {
    std::vector<uint8_t> scr;  // QL screen memory, 32 KB
    int mode = 4;
    std::vector<unsigned long> pixels;
    int w = 0, h = 0;
    unsigned long rmask = 0, gmask = 0, bmask = 0;
    std::vector<uint32_t> palette;  // RGB of each pixel value, for a visual with a colormap
};

// The part of a w x h window that shows the 512 x 256 screen: as large as fits with the
// screen's proportions, centred.
struct Fit {
    int out_w, out_h, off_x, off_y;
};
Fit fit_screen(int w, int h)
{
    Fit f{};
    if (static_cast<long>(w) * 256 <= static_cast<long>(h) * 512) {
        f.out_w = w;
        f.out_h = w * 256 / 512;
    } else {
        f.out_h = h;
        f.out_w = h * 512 / 256;
    }
    f.off_x = (w - f.out_w) / 2;
    f.off_y = (h - f.out_h) / 2;
    return f;
}

class X11Window : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-x11"};
    std::string dir;
    Symbols sym;
    void SetUp() override
    {
        if (!in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        // An X error (a window that went away) fails a check instead of ending the program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        sym = zk_symbols();
        if (!sym.image || !sym.mode) GTEST_SKIP() << "nm cannot read the symbols of " << ZK_BINARY;
        dir = scratch.path();
    }
    void TearDown() override
    {
        zkw.reset();
        if (xd) XCloseDisplay(xd);
        xvfb.reset();
    }

    // A private X server with zk in a window on it, found by its class. The end of the test
    // stops them.
    std::unique_ptr<Xvfb> xvfb;
    Display* xd = nullptr;
    std::unique_ptr<ZkWindow> zkw;
    Window win = 0;
    struct WindowRun {
        int depth = 24;
        bool shm = true;
        std::string size = "1600x1200";
        std::string rom = "js_rom";
        int zoom = 1;
        std::string cfg = {};
        std::vector<std::string> args = {};
        std::chrono::milliseconds find = 10s;  // how long zk may take to show its window
    };
    void open_window(const WindowRun& r)
    {
        xvfb = std::make_unique<Xvfb>(r.depth, r.shm, r.size);
        ASSERT_FALSE(xvfb->name().empty()) << "Xvfb did not start";
        xd = XOpenDisplay(xvfb->name().c_str());
        ASSERT_NE(xd, nullptr);
        zkw = std::make_unique<ZkWindow>(xvfb->name(), r.rom, r.zoom, dir, r.cfg, r.args);
        win = find_zk_window(xd, r.find);
        ASSERT_NE(win, 0u) << zkw->output();
    }
    // The same on js_rom; with `basic`, booted to SuperBASIC.
    void open_window(int depth, const std::string& size, int zoom, bool basic, const std::string& cfg = "")
    {
        ASSERT_NO_FATAL_FAILURE(open_window({.depth = depth, .size = size, .zoom = zoom, .cfg = cfg}));
        if (basic) {
            ASSERT_TRUE(start_basic(*zkw, xvfb->name(), xd, win)) << zkw->output();
        }
    }

    // Stops zk, reads its screen memory and the window's pixels at the same moment.
    bool capture(ZkWindow& zk, Display* d, Window w, Capture& c)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a)) return false;
        c.w = a.width;
        c.h = a.height;
        c.rmask = a.visual->red_mask;
        c.gmask = a.visual->green_mask;
        c.bmask = a.visual->blue_mask;
        c.scr.assign(0x8000, 0);
        c.palette.clear();
        if (a.visual->c_class == PseudoColor || a.visual->c_class == StaticColor || a.visual->c_class == GrayScale ||
            a.visual->c_class == StaticGray) {
            std::vector<XColor> cells(static_cast<size_t>(1) << a.depth);
            for (size_t i = 0; i < cells.size(); ++i) cells[i].pixel = i;
            XQueryColors(d, a.colormap, cells.data(), static_cast<int>(cells.size()));
            for (const XColor& x : cells) c.palette.push_back(static_cast<uint32_t>((x.red >> 8) << 16 | (x.green >> 8) << 8 | (x.blue >> 8)));
        }
        uint8_t mode = 0;
        kill(zk.pid(), SIGSTOP);
        bool ok = zk.read_mem(sym.image + 0x20000, c.scr.data(), c.scr.size()) && zk.read_mem(sym.mode, &mode, 1);
        XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(c.w), static_cast<unsigned>(c.h), AllPlanes, ZPixmap);
        kill(zk.pid(), SIGCONT);
        if (!ok || !img) return false;
        c.mode = mode;
        c.pixels.resize(static_cast<size_t>(c.w) * c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) c.pixels[static_cast<size_t>(y) * c.w + x] = XGetPixel(img, x, y);
        XDestroyImage(img);
        return true;
    }
    // Whether a window pixel shows the colour rgb.
    static bool shows(const Capture& c, unsigned long p, uint32_t rgb)
    {
        if (!c.palette.empty()) return p < c.palette.size() && c.palette[p] == rgb;
        return ((p & c.rmask) >> shift_of(c.rmask)) == channel(rgb, 16, c.rmask) &&
               ((p & c.gmask) >> shift_of(c.gmask)) == channel(rgb, 8, c.gmask) &&
               ((p & c.bmask) >> shift_of(c.bmask)) == channel(rgb, 0, c.bmask);
    }
    // Number of window pixels that differ from the decoded screen memory; the screen fills
    // the window at a whole zoom, or (zoom 0) the part of the window that fit_screen gives,
    // the rest being black.
    static long mismatches(const Capture& c, int zoom)
    {
        const Fit f = zoom > 0 ? Fit{c.w, c.h, 0, 0} : fit_screen(c.w, c.h);
        long bad = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int sx = x - f.off_x, sy = y - f.off_y;
                uint32_t rgb = 0;
                if (sx >= 0 && sy >= 0 && sx < f.out_w && sy < f.out_h) {
                    const int qx = zoom > 0 ? sx / zoom : static_cast<int>(static_cast<long>(sx) * 512 / f.out_w);
                    const int qy = zoom > 0 ? sy / zoom : static_cast<int>(static_cast<long>(sy) * 256 / f.out_h);
                    rgb = kRgb[ref_index(c.scr.data(), qx, qy, c.mode)];
                }
                if (!shows(c, c.pixels[static_cast<size_t>(y) * c.w + x], rgb)) ++bad;
            }
        return bad;
    }
    // Captures until window and memory agree (the refresh trails the memory by a few ticks).
    long settled_mismatches(ZkWindow& zk, Display* d, Window w, int zoom, Capture& c)
    {
        long bad = -1;
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            if (!capture(zk, d, w, c)) return -1;
            bad = mismatches(c, zoom);
            if (bad == 0) break;
            std::this_thread::sleep_for(100ms);
        }
        return bad;
    }
    void save_ppm(const Capture& c, const std::string& name)
    {
        const char* keep = std::getenv("ZK_SCREENSHOT_DIR");
        if (!keep) return;
        std::ofstream f(std::string(keep) + "/" + name + ".ppm", std::ios::binary);
        f << "P6\n" << c.w << " " << c.h << "\n255\n";
        for (unsigned long p : c.pixels) {
            if (!c.palette.empty()) {
                const uint32_t rgb = p < c.palette.size() ? c.palette[p] : 0;
                f << static_cast<char>(rgb >> 16) << static_cast<char>(rgb >> 8) << static_cast<char>(rgb);
                continue;
            }
            auto ch = [&](unsigned long m) {
                unsigned v = static_cast<unsigned>((p & m) >> shift_of(m));
                return static_cast<char>(v << (8 - bits_of(m)));
            };
            f << ch(c.rmask) << ch(c.gmask) << ch(c.bmask);
        }
        std::ofstream r(std::string(keep) + "/" + name + "_memory.ppm", std::ios::binary);
        r << "P6\n512 256\n255\n";
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 512; ++x) {
                uint32_t rgb = kRgb[ref_index(c.scr.data(), x, y, c.mode)];
                r << static_cast<char>(rgb >> 16) << static_cast<char>(rgb >> 8) << static_cast<char>(rgb);
            }
    }
    void xdo(const std::string& display, const std::string& args)
    {
        std::string cmd = "DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void type_line(const std::string& display, const std::string& text)
    {
        xdo(display, "type --delay 40 '" + text + "'");
        xdo(display, "key Return");
    }

    // Waits until cond() holds; false when the limit passed first.
    template <typename F>
    static bool wait_for(F cond, std::chrono::milliseconds limit = 30s)
    {
        for (auto until = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(50ms)) {
            if (cond()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }
    static std::string title_of(Display* d, Window w)
    {
        char* t = nullptr;
        if (!XFetchName(d, w, &t) || !t) return "";
        std::string s = t;
        XFree(t);
        return s;
    }
    // A byte of the QL's screen memory, -1 if it cannot be read. The tests' QL lines poke
    // their results into the first bytes of the top line, which SuperBASIC's windows leave
    // alone while they print.
    int screen_byte(ZkWindow& zk, uint32_t offset)
    {
        uint8_t b = 0;
        return zk.read_mem(sym.image + 0x20000 + offset, &b, 1) ? b : -1;
    }
    // Types a line whose last statement pokes `value` at `offset`, and waits for it to run.
    bool run_line(ZkWindow& zk, const std::string& display, const std::string& line, uint32_t offset, int value)
    {
        type_line(display, line);
        return wait_for([&] { return screen_byte(zk, offset) == value; });
    }
    // From the start-up prompt to SuperBASIC: QDOS names itself in the title once it runs,
    // the prompt is drawn, F1 chooses the monitor layout, and lines are typed until one is
    // seen to run (a line typed while the prompt still waits is lost; Return ends what is
    // left of it).
    bool start_basic(ZkWindow& zk, const std::string& display, Display* d, Window w)
    {
        if (!wait_for([&] { return title_of(d, w).find(" 1.") != std::string::npos; })) return false;
        std::vector<uint8_t> a(0x8000), b(0x8000);
        auto inked = [](const std::vector<uint8_t>& v) { return std::count_if(v.begin(), v.end(), [](uint8_t c) { return c != 0; }); };
        if (!wait_for([&] {
                if (!zk.read_mem(sym.image + 0x20000, a.data(), a.size())) return false;
                std::this_thread::sleep_for(300ms);
                return zk.read_mem(sym.image + 0x20000, b.data(), b.size()) && a == b && inked(a) > 4000;
            }))
            return false;
        // The keyboard to the window: set by hand, or asked of a window manager that has
        // taken the window into a frame of its own.
        XWindowAttributes wa;
        if (!wait_for([&] { return XGetWindowAttributes(d, w, &wa) && wa.map_state == IsViewable; })) return false;
        const std::string id = std::to_string(w);
        if (std::system(("DISPLAY=" + display + " xdotool windowfocus --sync " + id + " >/dev/null 2>&1").c_str()) != 0)
            xdo(display, "windowactivate --sync " + id);
        xdo(display, "key F1");
        for (int n = 1; n <= 10; ++n) {
            type_line(display, "POKE 131072+" + std::to_string(kProbe) + "," + std::to_string(n));
            if (wait_for([&] { return screen_byte(zk, kProbe) == n; }, 5s)) return true;
            xdo(display, "key Return");
        }
        return false;
    }
    static constexpr uint32_t kProbe = 60;
    // Saves a capture as PNG where ZK_SCREENSHOT_DIR asks for it.
    void save_png(const Capture& c, const std::string& name)
    {
        save_ppm(c, name);
        const char* keep = std::getenv("ZK_SCREENSHOT_DIR");
        if (!keep) return;
        std::string base = std::string(keep) + "/" + name;
        std::string cmd = "convert '" + base + ".ppm' '" + base + ".png' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) std::filesystem::remove(base + ".ppm");
    }
};

struct WindowCase {
    const char* rom;
    int depth;
    int zoom;
    bool shm;
};

class X11Boot : public X11Window, public ::testing::WithParamInterface<WindowCase> {};

// Boots, checks the window's size and pixels, types PRINT 6*7 and closes the window.
TEST_P(X11Boot, WindowShowsTheBootedScreenAndTypingReachesSuperBasic)
{
    const WindowCase& p = GetParam();
    REQUIRE_ROM(p.rom);
    if (!in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NO_FATAL_FAILURE(open_window({.depth = p.depth, .shm = p.shm, .rom = p.rom, .zoom = p.zoom}));

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(xd, win, &a));
    EXPECT_EQ(a.width, 512 * p.zoom);
    EXPECT_EQ(a.height, 256 * p.zoom);
    EXPECT_EQ(a.depth, p.depth);
    XSizeHints hints;
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(xd, win, &hints, &supplied));
    EXPECT_EQ(hints.width, 512);
    EXPECT_EQ(hints.height, 256);
    char* title = nullptr;
    ASSERT_TRUE(XFetchName(xd, win, &title));
    std::string t = title;
    XFree(title);
    // The system ROM as QDOS names itself, and the memory size; the title follows once QDOS
    // has started.
    const std::string want = p.rom[0] == 'j' ? "zk - QDOS 1.10, 4096K" : "zk - Minerva 1.98, 4096K";
    for (auto until = std::chrono::steady_clock::now() + 20s; t != want && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        if (XFetchName(xd, win, &title)) {
            t = title;
            XFree(title);
        }
    }
    EXPECT_EQ(t, want);

    std::string out = zkw->output();
    if (p.shm)
        EXPECT_NE(out.find("Using MIT Shared Memory Extension"), std::string::npos) << out;
    else
        EXPECT_NE(out.find("MIT Shared Memory Extension not supported."), std::string::npos) << out;

    // The start-up prompt, then F1 for the monitor layout.
    std::this_thread::sleep_for(3s);
    xdo(xvfb->name(), "windowfocus " + std::to_string(win));
    xdo(xvfb->name(), "key F1");
    std::this_thread::sleep_for(3s);

    Capture boot;
    long bad = settled_mismatches(*zkw, xd, win, p.zoom, boot);
    std::string tag = std::string(p.rom) + "_d" + std::to_string(p.depth) + "_z" + std::to_string(p.zoom) + (p.shm ? "" : "_noshm");
    save_ppm(boot, tag + "_boot");
    EXPECT_EQ(bad, 0) << "pixels that differ from the QL screen memory";
    int inked = 0;
    for (int y = 0; y < 256; ++y)
        for (int x2 = 0; x2 < 512; ++x2) inked += ref_index(boot.scr.data(), x2, y, boot.mode) != 0;
    EXPECT_GT(inked, 10000) << "the booted screen is not blank";

    // 6*7 must print the same pixels as the literal 42, and not those of 43.
    type_line(xvfb->name(), "PRINT 6*7");
    type_line(xvfb->name(), "PRINT 42");
    type_line(xvfb->name(), "PRINT 43");
    std::this_thread::sleep_for(1500ms);
    Capture typed;
    bad = settled_mismatches(*zkw, xd, win, p.zoom, typed);
    save_ppm(typed, tag + "_typed");
    EXPECT_EQ(bad, 0);
    // Rows of the upper windows (above the command window) that changed: three text lines.
    std::vector<int> rows;
    for (int y = 0; y < 200; ++y) {
        bool changed = false;
        for (int x2 = 0; x2 < 512 && !changed; ++x2)
            changed = ref_index(boot.scr.data(), x2, y, 4) != ref_index(typed.scr.data(), x2, y, 4);
        if (changed) rows.push_back(y);
    }
    std::vector<std::pair<int, int>> bands;
    for (int y : rows) {
        if (bands.empty() || y != bands.back().second + 1) bands.push_back({y, y});
        else bands.back().second = y;
    }
    ASSERT_EQ(bands.size(), 3u) << "three printed lines";
    auto line_equal = [&](int y1, int y2) {
        int h = bands[0].second - bands[0].first + 1;
        for (int dy = 0; dy < h; ++dy)
            for (int x2 = 0; x2 < 512; ++x2)
                if (ref_index(typed.scr.data(), x2, y1 + dy, 4) != ref_index(typed.scr.data(), x2, y2 + dy, 4)) return false;
        return true;
    };
    EXPECT_TRUE(line_equal(bands[0].first, bands[1].first)) << "PRINT 6*7 shows 42";
    EXPECT_FALSE(line_equal(bands[0].first, bands[2].first)) << "43 looks different";

    // Closing the window from outside, as a window manager asks, ends zk with status 0.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(xd, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(xd, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(xd, win, False, NoEventMask, &ev);
    XFlush(xd);
    EXPECT_EQ(zkw->wait_exit(5s), 0) << zkw->output();
}

// Minerva names its ROM in the title the same way; the cases differ in ROM, depth, zoom and
// whether the server offers shared memory.
INSTANTIATE_TEST_SUITE_P(Cases, X11Boot,
                         ::testing::Values(WindowCase{"js_rom", 24, 1, true}, WindowCase{"js_rom", 24, 2, true},
                                           WindowCase{"js_rom", 16, 1, true}, WindowCase{"js_rom", 16, 2, true},
                                           WindowCase{"minerva_rom", 24, 2, true}, WindowCase{"minerva_rom", 16, 1, true},
                                           WindowCase{"js_rom", 24, 2, false}, WindowCase{"minerva_rom", 16, 2, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& i) {
                             return std::string(i.param.rom[0] == 'j' ? "js" : "minerva") + "_depth" + std::to_string(i.param.depth) +
                                    "_zoom" + std::to_string(i.param.zoom) + (i.param.shm ? "" : "_noshm");
                         });

}  // namespace

namespace {

// Special keys, CTRL and ALT combinations and national characters, typed on the X keyboard,
// must reach SuperBASIC's INKEY$ as a QL keyboard gives them. The QL program pokes the codes
// into the first bytes of screen memory, where the test reads them back.
TEST_F(X11Window, KeysReachTheQlWithTheirQlCodes)
{
    REQUIRE_ROM("js_rom");
    if (!in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NO_FATAL_FAILURE(open_window({}));
    std::this_thread::sleep_for(3s);
    xdo(xvfb->name(), "windowfocus " + std::to_string(win));
    xdo(xvfb->name(), "key F1");
    std::this_thread::sleep_for(3s);

    struct Key {
        const char* xdotool;  // arguments of xdotool
        std::vector<int> codes;
    };
    const std::vector<Key> keys = {
        {"key Left", {192}},         {"key Right", {200}},        {"key Up", {208}},        {"key Down", {216}},
        {"key F1", {232}},           {"key F2", {236}},           {"key F3", {240}},        {"key F4", {244}},
        {"key F5", {248}},           {"key ctrl+Left", {194}},    {"key alt+Right", {201}}, {"key shift+Up", {212}},
        {"key alt+a", {255, 97}},    {"key adiaeresis", {128}},   {"key sterling", {96}},   {"key Next", {220}},
        {"key BackSpace", {194}},    {"key shift+1", {33}},
    };
    // The virtual keyboard has no key for these two: they get keys of their own until every
    // key has reached the QL.
    SpareKeys national(xd, {"adiaeresis", "sterling"});
    ASSERT_TRUE(national.ok());
    size_t n = 0;
    for (const Key& k : keys) n += k.codes.size();
    type_line(xvfb->name(), "FOR i=0 TO " + std::to_string(n - 1) + ":POKE 131072+i,CODE(INKEY$(#0,-1))");
    std::this_thread::sleep_for(500ms);
    for (const Key& k : keys) {
        xdo(xvfb->name(), k.xdotool);
        std::this_thread::sleep_for(150ms);
    }
    // The last code arrives when the QL has taken every key; a loaded machine may take a while.
    std::vector<uint8_t> got(n);
    const int last = keys.back().codes.back();
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        ASSERT_TRUE(zkw->read_mem(sym.image + 0x20000, got.data(), n));
        if (got[n - 1] == last) break;
        std::this_thread::sleep_for(100ms);
    }
    size_t i = 0;
    for (const Key& k : keys)
        for (int c : k.codes) {
            EXPECT_EQ(got[i], c) << "xdotool " << k.xdotool << ", byte " << i;
            ++i;
        }

    // Conversion work: with the cursor flashing at the prompt, and while a program runs that
    // leaves the screen alone.
    auto work = [&](unsigned long& runs, unsigned long& bytes) {
        return zkw->read_mem(sym.runs, &runs, sizeof runs) && zkw->read_mem(sym.bytes, &bytes, sizeof bytes);
    };
    unsigned long r0, b0, r1, b1, r2, b2, r3, b3;
    ASSERT_TRUE(work(r0, b0));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(work(r1, b1));
    std::printf("at the prompt: %lu runs, %lu bytes converted in 2 s\n", r1 - r0, b1 - b0);
    type_line(xvfb->name(), "t=DATE+5:REPeat w:IF DATE>t THEN EXIT w");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(work(r2, b2));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(work(r3, b3));
    std::printf("while a loop runs: %lu runs, %lu bytes converted in 2 s\n", r3 - r2, b3 - b2);
    EXPECT_EQ(r3, r2) << "nothing changes on the screen, so nothing is converted";
    EXPECT_LT(b1 - b0, 4096u) << "the flashing cursor costs a few small runs, not whole screens";
    std::this_thread::sleep_for(3s);  // let the loop finish

    // Mode 8 with flashing characters: the flash bit shows as the tinted colours, and the
    // window still matches the memory.
    type_line(xvfb->name(), "MODE 8:FLASH 1:INK 6:PRINT \"FLASH\":FLASH 0:INK 5:PRINT \"STEADY\"");
    std::this_thread::sleep_for(1500ms);
    Capture c;
    long bad = settled_mismatches(*zkw, xd, win, 1, c);
    save_ppm(c, "mode8");
    EXPECT_EQ(c.mode, 8);
    EXPECT_EQ(bad, 0);
    int flashing = 0;
    for (int y = 0; y < 256; ++y)
        for (int x2 = 0; x2 < 512; ++x2) flashing += ref_index(c.scr.data(), x2, y, 8) >= 8;
    EXPECT_GT(flashing, 0) << "some pixels carry the flash bit";

    // A held key is in the matrix: A is key 28, bit 4 of row 7 - 28 / 8 = 4.
    ASSERT_NE(sym.keyrow, 0u);
    int rows[8];
    xdo(xvfb->name(), "keydown a");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(zkw->read_mem(sym.keyrow, rows, sizeof rows));
    EXPECT_EQ(rows[4], 1 << 4);
    xdo(xvfb->name(), "keyup a");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(zkw->read_mem(sym.keyrow, rows, sizeof rows));
    EXPECT_EQ(rows[4], 0);

    // Destroying the window from outside also ends zk normally.
    xdo(xvfb->name(), "windowclose " + std::to_string(win));
    EXPECT_EQ(zkw->wait_exit(5s), 0) << zkw->output();
    national.restore();
}

}  // namespace

namespace {

// Start-up choices that only concern the window: the visual preferences of the configuration
// file, an iconic start and a window to live in.
TEST_F(X11Window, VisualPreferencesIconicStartAndReparenting)
{
    REQUIRE_ROM("js_rom");
    Xvfb x(24, true);
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    Display* d = XOpenDisplay(x.name().c_str());
    ASSERT_NE(d, nullptr);

    struct VisualCase {
        const char* cfg;
        const char* message;  // expected in the output, or null
    };
    const VisualCase cases[] = {
        {"XVIS_CLASS = TRUECOLOR\n", "using visual"},
        {"XVIS_CLASS = Plaid\n", "No Visual Class 'Plaid' found"},
        {"XDEPTH = 24\n", "using default visual"},
        {"XDEPTH = 7\n", "preferred depth 7 not available"},
    };
    for (const VisualCase& c : cases) {
        ZkWindow zk(x.name(), "js_rom", 1, dir, c.cfg);
        Window w = find_zk_window(d, 10s);
        ASSERT_NE(w, 0u) << c.cfg << zk.output();
        std::this_thread::sleep_for(300ms);
        EXPECT_NE(zk.output().find(c.message), std::string::npos) << c.cfg << zk.output();
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
        EXPECT_EQ(a.visual->c_class, TrueColor) << c.cfg;
        EXPECT_EQ(a.depth, 24) << c.cfg;
        kill(zk.pid(), SIGINT);
        EXPECT_EQ(zk.wait_exit(5s), 0) << c.cfg;
        // The window is gone before the next case looks for one.
        for (int i = 0; i < 100 && find_zk_window(d, 0ms); ++i) std::this_thread::sleep_for(20ms);
    }

    {
        ZkWindow zk(x.name(), "js_rom", 1, dir, "", {"-i"});
        Window w = find_zk_window(d, 10s);
        ASSERT_NE(w, 0u) << zk.output();
        XWMHints* h = XGetWMHints(d, w);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->flags & StateHint);
        EXPECT_EQ(h->initial_state, IconicState);
        XFree(h);
        kill(zk.pid(), SIGINT);
        EXPECT_EQ(zk.wait_exit(5s), 0);
        for (int i = 0; i < 100 && find_zk_window(d, 0ms); ++i) std::this_thread::sleep_for(20ms);
    }

    // -W: the window lives inside a window of another client, at its top left corner.
    Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 600, 300, 0, 0, 0);
    XMapWindow(d, host);
    XSync(d, False);
    char id[32];
    std::snprintf(id, sizeof id, "%lx", host);
    ZkWindow zk(x.name(), "js_rom", 1, dir, "", {"-W", id});
    Window child = 0;
    for (int i = 0; i < 200 && !child; ++i) {
        Window r, p, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, host, &r, &p, &kids, &n) && n > 0) child = kids[0];
        if (kids) XFree(kids);
        if (!child) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(child, 0u) << zk.output();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, child, &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, 512);
    kill(zk.pid(), SIGINT);
    EXPECT_EQ(zk.wait_exit(5s), 0);
    XCloseDisplay(d);
}

}  // namespace

namespace {

// The display's key auto-repeat as `xset q` reports it to another client: "on" or "off".
std::string auto_repeat(const std::string& display)
{
    std::string cmd = "DISPLAY=" + display + " xset q 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return "";
    std::string state;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        const char* at = std::strstr(line, "auto repeat:");
        if (at && state.empty()) {
            char word[16] = {};
            if (std::sscanf(at + 12, "%15s", word) == 1) state = word;
        }
    }
    pclose(f);
    return state;
}

// The window leaves the display's auto-repeat alone: it stays on for every other client
// while the pointer is over zk's window, and nothing is left behind when zk is killed. A key
// held down repeats in the QL at the QL's own pace, whether the X server repeats it or not.
TEST_F(X11Window, AutoRepeatStaysOnForOtherClientsAndAHeldKeyRepeatsAtTheQlsPace)
{
    REQUIRE_ROM("js_rom");
    if (!in_path("xdotool") || !in_path("xset")) GTEST_SKIP() << "xdotool or xset is not installed";
    ASSERT_NO_FATAL_FAILURE(open_window(24, "1600x1200", 1, false));
    ZkWindow& zk = *zkw;
    Display* d = xd;
    const Window w = win;
    const std::string display = xvfb->name();
    ASSERT_EQ(auto_repeat(display), "on");
    // A quick repeat, so that repeats of the X server would show as many more keys.
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xset r rate 200 40").c_str()), 0);
    // The pointer goes into the window and out and in again; typing shows zk has seen it.
    xdo(display, "mousemove --window " + std::to_string(w) + " 100 100");
    ASSERT_TRUE(start_basic(zk, display, d, w)) << zk.output();
    xdo(display, "mousemove 0 0");
    xdo(display, "mousemove --window " + std::to_string(w) + " 200 100");
    ASSERT_TRUE(run_line(zk, display, "POKE 131072,1", 0, 1));
    EXPECT_EQ(auto_repeat(display), "on") << "while the pointer is over the window";

    // The A key held for a second, first with the server's repeat off for that key alone,
    // then on: the QL makes its own repeats of a held key and must not get the server's too.
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    auto held_count = [&](int round) {
        const std::string at = "131072+" + std::to_string(round);
        type_line(display, "POKE " + at + ",0:INPUT x$:POKE " + at + ",LEN(x$)");
        // Cleared: the line runs and INPUT waits.
        if (!wait_for([&] { return screen_byte(zk, static_cast<uint32_t>(round)) == 0; })) return -1;
        xdo(display, "keydown a");
        std::this_thread::sleep_for(1s);  // the length of the hold itself
        xdo(display, "keyup a");
        xdo(display, "key Return");
        int n = -1;
        wait_for([&] { return (n = screen_byte(zk, static_cast<uint32_t>(round))) > 0; }, 20s);
        return n;
    };
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xset -r " + std::to_string(a)).c_str()), 0);
    const int own = held_count(1);
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xset r " + std::to_string(a)).c_str()), 0);
    const int with_server = held_count(2);
    std::printf("A held for 1 s: %d characters without the server's repeat, %d with it\n", own, with_server);
    EXPECT_GT(own, 3) << "the QL repeats a held key";
    // The server alone would add about 30 presses in that second.
    EXPECT_LE(with_server, own + 6);
    EXPECT_GE(with_server, own - 6);
    EXPECT_EQ(auto_repeat(display), "on");

    // Killed while the pointer is over its window: nothing of zk's remains in the server.
    kill(zk.pid(), SIGKILL);
    EXPECT_EQ(zk.wait_exit(10s), -1);
    EXPECT_TRUE(wait_for([&] { return find_zk_window(d, 0ms) == 0; }, 10s));
    EXPECT_EQ(auto_repeat(display), "on") << "after kill -9";
}

// The window can be given any size: the screen is scaled to fit it (a whole zoom repeats
// every pixel, 2.5 gives pixels two and three wide in turn), centred between black bars
// when the proportions differ. Pause puts the window over the whole screen and back; a
// part of the window uncovered again is redrawn.
TEST_F(X11Window, ResizeScalesTheScreenPauseGoesFullScreenAndUncoveredPartsAreRedrawn)
{
    REQUIRE_ROM("js_rom");
    if (!in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NO_FATAL_FAILURE(open_window(24, "1600x1200", 1, true));
    ZkWindow& zk = *zkw;
    Display* d = xd;
    const Window w = win;
    const std::string display = xvfb->name();
    ASSERT_TRUE(run_line(zk, display, "INK 4:FOR i=1 TO 5:PRINT \"zk scales the QL screen\":END FOR i:POKE 131072,2", 0, 2));

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
    // Centred on the screen at first.
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    EXPECT_EQ(rx, (1600 - 512) / 2);
    EXPECT_EQ(ry, (1200 - 256) / 2);
    // The top left corner, so that the larger sizes stay on the screen, where they can be read.
    xdo(display, "windowmove --sync " + std::to_string(w) + " 0 0");
    ASSERT_TRUE(wait_for([&] { return XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child) && rx == 0 && ry == 0; }, 10s));

    struct Size {
        int w, h;
        const char* tag;
    };
    for (const Size& sz : {Size{1280, 640, "resized_1280x640"}, Size{1000, 700, "resized_1000x700"}, Size{1024, 512, "resized_1024x512"}}) {
        xdo(display, "windowsize --sync " + std::to_string(w) + " " + std::to_string(sz.w) + " " + std::to_string(sz.h));
        ASSERT_TRUE(wait_for([&] { return XGetWindowAttributes(d, w, &a) && a.width == sz.w && a.height == sz.h; }, 10s))
            << "the window keeps the new size " << sz.tag;
        Capture c;
        long bad = settled_mismatches(zk, d, w, 0, c);
        save_png(c, sz.tag);
        EXPECT_EQ(bad, 0) << sz.tag;
    }

    // Another client's window covers the middle of zk's and goes away again.
    Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), rx + 200, ry + 100, 500, 300, 0, 0, 0xFFFFFF);
    XMapRaised(d, cover);
    XSync(d, False);
    Capture covered;
    ASSERT_TRUE(wait_for([&] { return capture(zk, d, w, covered) && mismatches(covered, 2) > 100000; }, 10s))
        << "the cover shows over the window";
    XDestroyWindow(d, cover);
    XSync(d, False);
    Capture uncovered;
    long bad = settled_mismatches(zk, d, w, 2, uncovered);
    save_png(uncovered, "uncovered");
    EXPECT_EQ(bad, 0) << "the uncovered part is drawn again";

    // Pause: the whole screen, then back to where and how large the window was.
    xdo(display, "windowfocus --sync " + std::to_string(w));
    xdo(display, "key Pause");
    EXPECT_TRUE(wait_for([&] { return XGetWindowAttributes(d, w, &a) && a.width == 1600 && a.height == 1200; }, 10s));
    Capture full;
    bad = settled_mismatches(zk, d, w, 0, full);
    save_png(full, "fullscreen");
    EXPECT_EQ(bad, 0) << "full screen, with bars above and below";
    xdo(display, "key Pause");
    EXPECT_TRUE(wait_for([&] { return XGetWindowAttributes(d, w, &a) && a.width == 1024 && a.height == 512; }, 10s));
    int bx = 0, by = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &bx, &by, &child);
    EXPECT_EQ(bx, rx);
    EXPECT_EQ(by, ry);
}

// A window that does not fit the screen is made smaller with its proportions kept, and put
// at the screen's top left corner.
TEST_F(X11Window, ATooLargeWindowIsFittedToTheScreen)
{
    REQUIRE_ROM("js_rom");
    ASSERT_NO_FATAL_FAILURE(open_window(24, "800x600", 4, false));
    Display* d = xd;
    const Window w = win;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
    EXPECT_EQ(a.width, 800);
    EXPECT_EQ(a.height, 400);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 100);
}

// The X clipboard is typed into the QL by Shift+Insert, and the text last selected (the
// PRIMARY selection) by the middle button; UTF-8 text arrives in the QL's character set.
TEST_F(X11Window, ClipboardAndSelectionArePastedIntoTheQl)
{
    REQUIRE_ROM("js_rom");
    if (!in_path("xdotool") || !in_path("xclip")) GTEST_SKIP() << "xdotool or xclip is not installed";
    ASSERT_NO_FATAL_FAILURE(open_window(24, "1600x1200", 2, true));
    ZkWindow& zk = *zkw;
    Display* d = xd;
    const Window w = win;
    const std::string display = xvfb->name();
    auto offer = [&](const char* selection, const std::string& text) {
        // xclip serves one request from the background and ends.
        std::string file = dir + "/selection";
        std::ofstream(file, std::ios::binary) << text;
        std::string cmd = "DISPLAY=" + display + " xclip -loops 1 -selection " + selection + " -i '" + file + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        Atom sel = XInternAtom(d, selection[0] == 'c' ? "CLIPBOARD" : "PRIMARY", False);
        ASSERT_TRUE(wait_for([&] { return XGetSelectionOwner(d, sel) != 0; }, 10s));
    };
    // Two lines, the second with a Windows line end and an a with umlaut (QL code 128).
    offer("clipboard", "a=6*7:POKE 131072+1,a\r\nPOKE 131072+2,CODE(\"\xC3\xA4\")\n");
    xdo(display, "key shift+Insert");
    EXPECT_TRUE(wait_for([&] { return screen_byte(zk, 1) == 42 && screen_byte(zk, 2) == 128; }))
        << screen_byte(zk, 1) << " " << screen_byte(zk, 2);
    offer("primary", "POKE 131072+3,43\n");
    xdo(display, "mousemove --window " + std::to_string(w) + " 300 300 click 2");
    EXPECT_TRUE(wait_for([&] { return screen_byte(zk, 3) == 43; })) << screen_byte(zk, 3);
    // No text was typed twice: the next line runs at once after them.
    EXPECT_TRUE(run_line(zk, display, "POKE 131072+4,44", 4, 44));
    Capture c;
    ASSERT_TRUE(capture(zk, d, w, c));
    save_png(c, "pasted");
}

// The mode key (XKEY_SWITCH, here F9), Caps Lock, and the search for the key under ALT,
// SHIFT and CTRL in the QL-key mode.
TEST_F(X11Window, KeySwitchCapsLockAndTheModifierSearch)
{
    REQUIRE_ROM("js_rom");
    if (!in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NO_FATAL_FAILURE(open_window(24, "1600x1200", 1, true, "XKEY_SWITCH = F9\nXKEY_ON = 0\n"));
    ZkWindow& zk = *zkw;
    const std::string display = xvfb->name();

    struct Key {
        const char* xdotool;
        std::vector<int> codes;  // what INKEY$ gives, one code a call
    };
    auto keys_give = [&](const std::vector<Key>& keys, uint32_t at) {
        size_t n = 0;
        for (const Key& k : keys) n += k.codes.size();
        type_line(display, "FOR i=0 TO " + std::to_string(n - 1) + ":POKE 131072+" + std::to_string(at) + "+i,CODE(INKEY$(#0,-1))");
        // Keys typed before the loop reads them wait in the QL's keyboard queue.
        for (const Key& k : keys) xdo(display, k.xdotool);
        EXPECT_TRUE(wait_for([&] { return screen_byte(zk, at + static_cast<uint32_t>(n) - 1) == keys.back().codes.back(); }))
            << "last key";
        size_t i = 0;
        for (const Key& k : keys)
            for (int c : k.codes) EXPECT_EQ(screen_byte(zk, at + static_cast<uint32_t>(i++)), c) << k.xdotool << " at " << at;
    };
    // The QL-key mode (XKEY_ON 0): keys are found under their modifiers and sent as the QL's
    // key positions, to which the QL adds SHIFT, CTRL and ALT itself: CTRL+1 is the QL's 145,
    // SHIFT+TAB (which X calls ISO_Left_Tab) the QL's 253.
    keys_give({{"key a", {97}}, {"key shift+a", {65}}, {"key alt+a", {255, 97}}, {"key ctrl+Left", {194}}, {"key shift+1", {33}},
               {"key ctrl+1", {145}}, {"key shift+Tab", {253}}},
              0);
    // F9, the mode key, gives nothing: the host-character mode sends what the X layout makes
    // of a key, and X makes "1" of CTRL+1.
    xdo(display, "key F9");
    keys_give({{"key a", {97}}, {"key shift+a", {65}}, {"key alt+a", {255, 97}}, {"key ctrl+Left", {194}}, {"key ctrl+1", {49}},
               {"key shift+Tab", {253}}},
              8);
    // Caps Lock: the QL's own CAPS LOCK toggles on its press; in both modes letters come in
    // capitals until it is pressed again.
    keys_give({{"key Caps_Lock a", {65}}, {"key Caps_Lock a", {97}}}, 16);
    xdo(display, "key F9");
    keys_give({{"key Caps_Lock a", {65}}, {"key Caps_Lock a", {97}}, {"key ctrl+1", {145}}, {"key F9", {}}, {"key b", {98}}, {"key ctrl+1", {49}}},
              24);
}

// A window manager on the private server, for as long as the object lives.
class WindowManager {
public:
    explicit WindowManager(const std::string& display)
    {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("DISPLAY", display.c_str(), 1);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openbox", "openbox", "--sm-disable", nullptr);
            _exit(127);
        }
    }
    ~WindowManager()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// The window of class zk anywhere below w (a window manager puts it into a frame).
Window find_zk_below(Display* d, Window w)
{
    Window root_ret, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root_ret, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XClassHint h;
        if (XGetClassHint(d, kids[i], &h)) {
            found = h.res_name && !std::strcmp(h.res_name, "zk") ? kids[i] : 0;
            XFree(h.res_name);
            XFree(h.res_class);
        }
        if (!found) found = find_zk_below(d, kids[i]);
    }
    if (kids) XFree(kids);
    return found;
}

// The window's _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
bool fullscreen_state(Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool full = false;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        const Atom want = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
        for (unsigned long i = 0; i < n; ++i) full = full || static_cast<Atom>(reinterpret_cast<long*>(data)[i]) == want;
    }
    if (data) XFree(data);
    return full;
}

// Under a window manager that knows full-screen windows, Pause asks it for one; a size the
// window manager gives the window is kept and the screen scaled to it.
TEST_F(X11Window, UnderAWindowManagerFullScreenIsAskedForAndANewSizeHolds)
{
    REQUIRE_ROM("js_rom");
    if (!in_path("xdotool") || !in_path("openbox")) GTEST_SKIP() << "xdotool or openbox is not installed";
    xvfb = std::make_unique<Xvfb>(24, true, "1280x1024");
    ASSERT_FALSE(xvfb->name().empty()) << "Xvfb did not start";
    const std::string display = xvfb->name();
    xd = XOpenDisplay(display.c_str());
    ASSERT_NE(xd, nullptr);
    Display* d = xd;
    WindowManager wm(display);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(wait_for([&] {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool there = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                                        &data) == Success &&
                     n == 1;
        if (data) XFree(data);
        return there;
    })) << "openbox did not start";
    // It manages windows once it puts a new one into a frame of its own; a request to map
    // one that comes while it is still starting is lost, and is made again.
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    ASSERT_TRUE(wait_for([&] {
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, probe, &r, &parent, &kids, &n)) return false;
        if (kids) XFree(kids);
        if (parent != DefaultRootWindow(d)) return true;
        XMapWindow(d, probe);
        XFlush(d);
        std::this_thread::sleep_for(200ms);
        return false;
    })) << "openbox frames no window";
    XDestroyWindow(d, probe);
    XSync(d, False);
    zkw = std::make_unique<ZkWindow>(display, "js_rom", 1, dir);
    ZkWindow& zk = *zkw;
    Window w = 0;
    ASSERT_TRUE(wait_for([&] { return (w = find_zk_below(d, DefaultRootWindow(d))) != 0; })) << zk.output();
    ASSERT_TRUE(start_basic(zk, display, d, w)) << zk.output();
    XWindowAttributes a;

    xdo(display, "windowactivate --sync " + std::to_string(w));
    xdo(display, "key Pause");
    EXPECT_TRUE(wait_for([&] { return fullscreen_state(d, w) && XGetWindowAttributes(d, w, &a) && a.width == 1280 && a.height == 1024; }))
        << "the window manager made the window full-screen";
    Capture full;
    long bad = settled_mismatches(zk, d, w, 0, full);
    save_png(full, "wm_fullscreen");
    EXPECT_EQ(bad, 0);
    xdo(display, "key Pause");
    EXPECT_TRUE(wait_for([&] { return !fullscreen_state(d, w) && XGetWindowAttributes(d, w, &a) && a.width == 512 && a.height == 256; }))
        << "and back";

    // The window manager gives the window twice the size: it stays so.
    XResizeWindow(d, w, 1024, 512);
    XFlush(d);
    EXPECT_TRUE(wait_for([&] { return XGetWindowAttributes(d, w, &a) && a.width == 1024 && a.height == 512; }));
    // Once zk has run a line typed after the resize it has seen the resize too: a window that
    // snapped back would have asked for its old size by then.
    ASSERT_TRUE(run_line(zk, display, "POKE 131072+1,9", 1, 9));
    XSync(d, False);
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
    EXPECT_EQ(a.width, 1024);
    Capture twice;
    bad = settled_mismatches(zk, d, w, 2, twice);
    save_png(twice, "wm_resized");
    EXPECT_EQ(bad, 0);
}

// Without a display zk says what to do, leaves no control socket behind and exits with 1.
TEST_F(X11Window, NoDisplayNamesDisplayAndTheScriptOption)
{
    REQUIRE_ROM("js_rom");
    for (const char* display : {"", ":65000"}) {
        ZkWindow zk(display, "js_rom", 1, dir);
        EXPECT_EQ(zk.wait_exit(20s), 1) << display;
        const std::string out = zk.output();
        EXPECT_NE(out.find("zk: "), std::string::npos) << out;
        EXPECT_NE(out.find("DISPLAY"), std::string::npos) << out;
        EXPECT_NE(out.find("-p"), std::string::npos) << out;
        if (*display) {
            EXPECT_NE(out.find(display), std::string::npos) << out;
        }
        char sock[128];
        std::snprintf(sock, sizeof sock, "/tmp/zk-sockdir-%d/zk-%x", static_cast<int>(getuid()), static_cast<unsigned>(zk.pid()));
        EXPECT_NE(access(sock, F_OK), 0) << sock << " is left behind";
    }
}

// An 8-bit display: the window takes a colormap of its own or shares the default one, and
// every pixel shows the colour of the QL pixel under it.
TEST_F(X11Window, EightBitVisualShowsTheQlColours)
{
    REQUIRE_ROM("js_rom");
    if (!in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NO_FATAL_FAILURE(open_window(8, "1024x768", 2, true));
    ZkWindow& zk = *zkw;
    Display* d = xd;
    const Window w = win;
    const std::string display = xvfb->name();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
    EXPECT_EQ(a.depth, 8);
    // Every colour of mode 8 in bands, flashing ones among them.
    ASSERT_TRUE(run_line(zk, display,
                         "MODE 8:FOR c=0 TO 7:PAPER c:FLASH c MOD 2:PRINT \"colour \";c:END FOR c:FLASH 0:POKE 131072+1,7", 1, 7));
    Capture c;
    long bad = settled_mismatches(zk, d, w, 2, c);
    save_png(c, "depth8");
    EXPECT_EQ(bad, 0);
    EXPECT_FALSE(c.palette.empty()) << "an 8-bit visual has a colormap";
    int colours[16] = {};
    for (int y = 0; y < 256; ++y)
        for (int x2 = 0; x2 < 512; ++x2) colours[ref_index(c.scr.data(), x2, y, 8)] = 1;
    int seen = 0;
    for (int i = 0; i < 8; ++i) seen += colours[i];
    EXPECT_GE(seen, 7) << "the screen holds most of the eight colours";
}

}  // namespace

// Real QL games from the games disk, each started in a window at the QL's own speed: after
// its start keys the playing screen must stay for several seconds (not fall back to the
// title or a game-over screen), judged from the QL's screen memory.
namespace games {

std::string compat_dir()
{
    if (const char* d = std::getenv("ZK_TEST_COMPAT")) return d;
    return std::string(ZK_SOURCE_DIR) + "/../shared/compat";
}

// Share of the screen's pixels in the QL colour `index` (both modes: 8-colour indices).
double colour_share(const std::vector<uint8_t>& scr, int mode, int index)
{
    long n = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x)
            if ((ql_pixel_index(scr.data(), x, y, mode) & 7) == index) ++n;
    return static_cast<double>(n) / (512.0 * 256.0);
}

struct Step {
    const char* key;  // xdotool key name, held for 300 ms, or null
    int wait_ms;      // pause after it
};

struct GameCase {
    const char* label;
    const char* boot;  // the boot command
    std::vector<Step> start;
    // What the playing screen shows: colour `index` on at least `min_share` of the screen,
    // colour `few` on at most `max_share`.
    int index;
    double min_share;
    int few;
    double max_share;
    // Or, for a game whose screen looks alike all the time: a counter in screen rows
    // [row0, row1) and bytes [byte0, byte1) that must change while it plays.
    int row0, row1, byte0, byte1;
};
void PrintTo(const GameCase& g, std::ostream* os) { *os << g.label; }

class QLGames : public X11Window, public ::testing::WithParamInterface<GameCase> {
protected:
    // The games disk unpacked into the test's directory, or "" with the reason why a game
    // cannot be played here.
    std::string games_image(std::string& why)
    {
        std::string gz = compat_dir() + "/games.win.gz";
        if (!in_path("xdotool")) why = "xdotool is not installed";
        else if (access(gz.c_str(), R_OK) != 0) why = gz + " not found (set ZK_TEST_COMPAT)";
        std::string image = dir + "/games.win";
        if (!why.empty() || std::system(("gunzip -c '" + gz + "' > '" + image + "'").c_str()) != 0) {
            if (why.empty()) why = "could not unpack " + gz;
            return "";
        }
        return image;
    }
    // JS with Toolkit II in the ROM port and the games disk as WIN1.
    static std::string games_config(const std::string& image)
    {
        return "ROMDIR = " + rom_dir() + "/\nROMIM = tk2_rom,0xC000\nDEVICE = WIN1," + image + ",native\n";
    }
    bool screen(ZkWindow& zk, std::vector<uint8_t>& scr, int& mode)
    {
        scr.assign(0x8000, 0);
        uint8_t m = 0;
        if (!zk.read_mem(sym.image + 0x20000, scr.data(), scr.size()) || !zk.read_mem(sym.mode, &m, 1)) return false;
        mode = m;
        return true;
    }
};

TEST_P(QLGames, PlayingScreenStays)
{
    const GameCase& g = GetParam();
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("tk2_rom");
    std::string why, image = games_image(why);
    if (image.empty()) GTEST_SKIP() << why;

    std::string cfg = games_config(image);
    ASSERT_NO_FATAL_FAILURE(open_window({.cfg = cfg, .args = {"-S", "1", "-b", g.boot}, .find = 40s}));
    // Booting the ROM and loading the game at the QL's pace, to its title screen.
    std::this_thread::sleep_for(30s);
    xdo(xvfb->name(), "windowfocus --sync " + std::to_string(win));
    for (const Step& s : g.start) {
        xdo(xvfb->name(), std::string("keydown ") + s.key);
        std::this_thread::sleep_for(300ms);
        xdo(xvfb->name(), std::string("keyup ") + s.key);
        std::this_thread::sleep_for(std::chrono::milliseconds(s.wait_ms));
    }
    std::vector<uint8_t> first;
    int first_mode = 4;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> scr;
        int mode = 4;
        ASSERT_TRUE(screen(*zkw, scr, mode));
        if (g.row1 > g.row0) {
            if (i == 0) {
                first = scr;
                first_mode = mode;
            } else {
                bool changed = false;
                for (int row = g.row0; row < g.row1; ++row)
                    for (int b = g.byte0; b < g.byte1; ++b)
                        if (scr[static_cast<size_t>(row) * 128 + b] != first[static_cast<size_t>(row) * 128 + b]) changed = true;
                EXPECT_TRUE(changed) << "counter still after " << i << " s";
                EXPECT_EQ(mode, first_mode);
            }
        } else {
            EXPECT_GE(colour_share(scr, mode, g.index), g.min_share) << "after " << i << " s";
            EXPECT_LE(colour_share(scr, mode, g.few), g.max_share) << "after " << i << " s";
        }
        std::this_thread::sleep_for(1s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Compat, QLGames,
    ::testing::Values(
        // The level's yellow earth fills the screen while the timer runs.
        GameCase{"RockFall", "LRESPR win1_system_sub_rext:LRUN win1_g_rockfall_boot", {{"space", 3000}, {"space", 3000}, {"space", 3000}}, 6, 0.15, 7, 1, 0, 0, 0, 0},
        // The ice blocks of the maze. A Pingo left standing is caught by the snobees about
        // 4.5 s after SPACE and the maze is wiped and drawn again, so the samples come first.
        GameCase{"Pingo", "LRESPR win1_system_sub_rext:LRUN win1_g_pingo_boot", {{"space", 500}}, 1, 0.08, 7, 1, 0, 0, 0, 0},
        // The green status line above the ship and the pods; the title and the game-over
        // screen are large red text.
        GameCase{"SpacePods", "LRUN win1_g_spacepods_boot", {{"space", 2000}}, 4, 0.003, 2, 0.005, 0, 0, 0, 0},
        // F1, level 1: the BONUS counter in the status line counts down.
        GameCase{"Werner", "LRUN win1_g_werner_BOOT", {{"F1", 2000}, {"1", 500}, {"Return", 3000}}, 0, 0, 0, 1, 0, 10, 72, 112}),
    [](const ::testing::TestParamInfo<GameCase>& i) { return std::string(i.param.label); });

// Rock-Fall at the QL's own pace takes its start key from a tap as a QL does. Its title polls
// KEYROW 4097 times between two turns of a scrolling animation, during which it does not look
// at the keyboard; each KEYROW costs the time of its exchange with the IPC, so that the
// still title holds the screen for most of the time, and a press of 0.3 s, 15 frames, made
// while it shows is seen. The title is known by its text and its stillness, the next screen
// ("READY ?") by its black, the level by its yellow earth.
class RockFallKeys : public QLGames {
protected:
    // Waits until the screen meets `want` and stays unchanged for 0.3 s.
    template <class Want> bool wait_still(ZkWindow& zk, Want want, std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::vector<uint8_t> before, now;
        int mode = 4;
        while (std::chrono::steady_clock::now() < until) {
            if (!screen(zk, before, mode)) return false;
            std::this_thread::sleep_for(300ms);
            if (!screen(zk, now, mode)) return false;
            if (now == before && want(now, mode)) return true;
        }
        return false;
    }
    void tap(const std::string& display, const char* key)
    {
        xdo(display, std::string("keydown ") + key);
        std::this_thread::sleep_for(300ms);
        xdo(display, std::string("keyup ") + key);
    }
};

TEST_F(RockFallKeys, ShortPressesStartTheGameAtTheQLsPace)
{
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("tk2_rom");
    std::string why, image = games_image(why);
    if (image.empty()) GTEST_SKIP() << why;

    std::string cfg = games_config(image);
    ASSERT_NO_FATAL_FAILURE(open_window({.cfg = cfg, .args = {"-S", "ql", "-b", "LRESPR win1_system_sub_rext:LRUN win1_g_rockfall_boot"}, .find = 40s}));
    xdo(xvfb->name(), "windowfocus --sync " + std::to_string(win));
    // The title: cyan text on black, a tenth of the screen; "READY ?": a line of it.
    auto title = [](const std::vector<uint8_t>& scr, int mode) {
        return colour_share(scr, mode, 5) > 0.05 && colour_share(scr, mode, 0) > 0.6;
    };
    auto ready = [](const std::vector<uint8_t>& scr, int mode) {
        return colour_share(scr, mode, 0) > 0.98 && colour_share(scr, mode, 5) > 0.002;
    };
    auto level = [](const std::vector<uint8_t>& scr, int mode) { return colour_share(scr, mode, 6) > 0.15; };
    Capture c;

    ASSERT_TRUE(wait_still(*zkw, title, 120s)) << "no still title screen";
    ASSERT_TRUE(capture(*zkw, xd, win, c));
    save_ppm(c, "rockfall_title");
    tap(xvfb->name(), "space");
    ASSERT_TRUE(wait_still(*zkw, ready, 30s)) << "the first press was missed";
    ASSERT_TRUE(capture(*zkw, xd, win, c));
    save_ppm(c, "rockfall_ready");
    tap(xvfb->name(), "space");
    bool playing = false;
    for (const auto until = std::chrono::steady_clock::now() + 30s; !playing && std::chrono::steady_clock::now() < until;) {
        std::vector<uint8_t> scr;
        int mode = 4;
        ASSERT_TRUE(screen(*zkw, scr, mode));
        playing = level(scr, mode);
        if (!playing) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(playing) << "the second press was missed";
    ASSERT_TRUE(capture(*zkw, xd, win, c));
    save_ppm(c, "rockfall_level");
}

// The QL Demo cartridge as MDV1: QDOS boots it, and its first screen (the red Sinclair logo
// over a white panel listing the QL's programs) comes up in the window.
class QLDemo : public X11Window {};

TEST_F(QLDemo, BootsFromTheCartridgeToItsFirstScreen)
{
    REQUIRE_ROM("js_rom");
    const std::string demo = compat_dir() + "/qldemo.mdv";
    if (access(demo.c_str(), R_OK) != 0) GTEST_SKIP() << demo << " not found (set ZK_TEST_COMPAT)";
    const std::string cart = dir + "/qldemo.mdv";
    std::filesystem::copy_file(demo, cart);
    std::filesystem::permissions(cart, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

    ASSERT_NO_FATAL_FAILURE(open_window({.cfg = "DEVICE = MDV1," + cart + ",qdos-fs\n", .find = 40s}));
    // The logo is red (2), the panel white (7); the boot screen before it has no red.
    double red = 0, white = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && (red < 0.01 || white < 0.15)) {
        std::this_thread::sleep_for(500ms);
        std::vector<uint8_t> scr(0x8000, 0);
        uint8_t mode = 0;
        ASSERT_TRUE(zkw->read_mem(sym.image + 0x20000, scr.data(), scr.size()) && zkw->read_mem(sym.mode, &mode, 1));
        red = colour_share(scr, mode, 2);
        white = colour_share(scr, mode, 7);
    }
    EXPECT_GE(red, 0.01) << zkw->output();
    EXPECT_GE(white, 0.15) << zkw->output();
    Capture c;
    ASSERT_TRUE(capture(*zkw, xd, win, c));
    save_ppm(c, "qldemo");
}

}  // namespace games
