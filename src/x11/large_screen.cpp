// Screen geometry, and the hooks in the ROM's console driver for larger screens and for the
// script console.
//
// QDOS's console driver (which serves both SCR and CON) knows only the 512 x 256 screen at
// 0x20000. The first instruction of its open routine and of its I/O routine are replaced by
// private opcodes. The open hook lets windows that only fit the larger screen be opened (the
// ROM is given a name it accepts, and the new channel is resized afterwards); the I/O hook
// does the same for window definitions, and in script mode serves the console from standard
// input and copies its output to standard output. Both then carry on with the displaced
// instruction, so the ROM runs as if unpatched.
#include "qdos/abi.h"
#include "drivers/device_names.h"
#include "drivers/stream_io.h"
#include "x11/large_screen.h"
#include "x11/script_console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "cpu/handlers.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "qdos/strings.h"
#include "host/settings.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "qdos/traps.h"
#include "qdos/script_channel.h"

ConsolePatch console_patch;
static uint32_t orig_cdrv;
static uint16_t DEVPEFIO_OCODE, DEVPEFO_OCODE;
static open_arg scr_par[5];

namespace {

using namespace name_pattern;

// SCR and CON: _width x height a x-origin x y-origin _buffer.
constexpr open_arg scr_w[] = {num(448)};
constexpr open_arg scr_h[] = {num(180)};
constexpr open_arg scr_x[] = {num(32)};
constexpr open_arg scr_y[] = {num(16)};
constexpr open_arg scr_buf[] = {num(-1)};
constexpr PARENTRY scr_pars[] = {
    {parse_separator, "_", scr_w},
    {parse_separator, "x", scr_h},
    {parse_separator, "a", scr_x},
    {parse_separator, "x", scr_y},
    {parse_separator, "_", scr_buf},
};

}  // namespace

const NAME_PARS scr_name = {"SCR", count(scr_pars), scr_pars};
const NAME_PARS con_name = {"CON", count(scr_pars), scr_pars};

namespace {

// A job header's status word: 0 for a job that runs, the frames left for one that waits with
// a timeout, negative for one that waits for ever.
constexpr uint32_t kJbStat = 0x14;

// Fields of a console channel definition block.
constexpr uint32_t kChDriver = 4;
constexpr uint32_t kSdXmin = 24;
constexpr uint32_t kSdYmin = 26;
constexpr uint32_t kSdXsize = 28;
constexpr uint32_t kSdYsize = 30;
constexpr uint32_t kSdScrb = 50;
constexpr uint32_t kSdLinel = 100;

// The substitute name of a large window, as a QDOS string.
constexpr uint32_t kMangledName = 0x14400;
// Where the nested call of the console open routine returns to: an address of the private
// code area that nothing executes, so that the run cannot end early just because the
// routine's own first instruction ends where the hook word ends.
constexpr uint32_t kOpenReturn = 0x14040;

constexpr uint32_t kPtrSearchBack = 8000;
constexpr uint32_t kPtrSearchLen = 48000;
constexpr uint32_t kScreendefSize = 14;

// Whether the window (w, h) at (x, y) needs the larger screen and fits it.
bool beyond_ql_but_fits(long w, long h, long x, long y)
{
    bool beyond = w + x > kQLWidth || h + y > kQLHeight;
    bool fits = w + x <= qlscreen.xres && h + y <= qlscreen.yres;
    return beyond && fits && w > 0 && h > 0 && x >= 0 && y >= 0;
}

void set_window(uint32_t chan, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    poke_w(chan + kSdXmin, x);
    poke_w(chan + kSdYmin, y);
    poke_w(chan + kSdXsize, w);
    poke_w(chan + kSdYsize, h);
}

void set_screen_memory(uint32_t chan)
{
    poke_w(chan + kSdLinel, qlscreen.linel);
    poke_l(chan + kSdScrb, qlscreen.zk_lo);
}

// Runs the displaced first instruction of a hooked ROM routine; pc is already past its
// first word, as it would be in the unpatched ROM.
void run_displaced(uint16_t opcode)
{
    cpu.code = opcode;
    handler_table[cpu.code]();
}

bool is_script_input_op(int op) { return op <= qdos::kIoEdlin || op == qdos::kFsLoad; }

bool is_output_op(int op) { return op == qdos::kIoSbyte || op == qdos::kIoSstrg || op == qdos::kFsSave; }

// Script mode: the console's input comes from standard input and its output is copied to
// standard output. Returns true when the call is complete.
//
// QDOS enters a driver with D3 = 0 for the first attempt at an operation and with D3
// negative when it repeats one that came back not complete (the caller's own timeout never
// reaches the driver). Output is copied on the first attempt only, so a string the screen
// takes in several goes reaches standard output once.
// The last line fetched for the console filled the caller's buffer before its end.
bool line_continues = false;

// Whether the job waiting for the channel waits with a finite timeout (PAUSE n, INKEY$(#0,n)):
// QDOS counts its frames down in the job's status word and releases it when they are spent.
bool waits_with_timeout(uint32_t chan)
{
    uint32_t id = peek_l(chan + qdos::kChJobwt);
    uint32_t entry = sysvar_l(qdos::kSvJbbas) + 4 * (id & 0xFFFF);
    if (entry >= sysvar_l(qdos::kSvJbtop)) return false;
    uint32_t job = peek_l(entry);
    if (job & 0x80000000u) return false;  // a free slot of the table
    return static_cast<int16_t>(peek_w(job + kJbStat)) > 0;
}

bool script_console()
{
    const int op = static_cast<int>(cpu.dreg(0) & 0xFF);
    const bool retry = static_cast<int32_t>(cpu.dreg(3)) < 0;
    // A full window freezes the screen until a key is pressed (Toolkit II's listings do it
    // after each page), and the console then holds its output. No key ever reaches the QL
    // in a script: the window never fills.
    if (is_output_op(op)) poke_b(qdos::kSysVars + qdos::kSvScrst, 0);
    if (retry && is_output_op(op)) return false;
    // A read with a time limit is a wait, not a question for the script: the script's next
    // line is left for the read that comes after it, and the wait runs its time.
    if (retry && is_script_input_op(op) && waits_with_timeout(cpu.areg(0))) {
        cpu.reg[0] = QERR_NC;
        return true;
    }
    int32_t saved[16];
    std::memcpy(saved, cpu.reg, sizeof saved);
    if (op == qdos::kIoEdlin) {
        // Edit line becomes fetch line. The ROM hands back a line it refused (a syntax
        // error) for editing: its length in the low word of D1 and A1 past its end. In a
        // script every line starts afresh, so the buffer is taken from its start and the old
        // text dropped.
        // A line longer than SuperBASIC's buffer is different: the fetch ended with "buffer
        // full", and the ROM, its buffer enlarged, asks again to go on with the same line.
        if (!retry && !line_continues) {
            cpu.set_areg(1, cpu.areg(1) - (cpu.dreg(1) & 0xFFFF));
            cpu.reg[1] = 0;
        }
        cpu.reg[0] = static_cast<int32_t>((cpu.dreg(0) & ~0xFFu) | qdos::kIoFline);
    }
    zk::script_console_call(op, retry);
    io_handle(zk::script_console_read, zk::script_console_write, zk::script_console_pend, nullptr);
    if (op == qdos::kIoFline || op == qdos::kIoEdlin) line_continues = cpu.reg[0] == QERR_BO;
    if (is_script_input_op(op)) return true;
    std::memcpy(cpu.reg, saved, sizeof saved);
    return false;
}

// SD.WDEF of a window that only the larger screen can hold: done here.
bool define_large_window()
{
    if ((cpu.dreg(0) & 0xFF) != qdos::kSdWdef) return false;
    uint32_t rec = cpu.areg(1);
    long w = peek_w(rec), h = peek_w(rec + 2), x = peek_w(rec + 4), y = peek_w(rec + 6);
    if (!beyond_ql_but_fits(w, h, x, y)) return false;
    set_window(cpu.areg(0), static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
               static_cast<uint32_t>(h));
    cpu.reg[0] = 0;
    return true;
}

}  // namespace


void scan_patch_chans(uint32_t driver)
{
    const uint32_t top = sysvar_l(qdos::kSvChtop);
    for (uint32_t e = sysvar_l(qdos::kSvChbas); e < top; e += 4) {
        uint32_t chan = peek_l(e);
        if (chan & 0x80000000u) continue;  // a free slot of the table
        if (peek_l(chan + kChDriver) != driver) continue;
        set_screen_memory(chan);
    }
}

void init_xscreen()
{
    uint32_t chan0 = peek_l(sysvar_l(qdos::kSvChbas));
    console_patch.driver = orig_cdrv = peek_l(chan0 + kChDriver);
    console_patch.io = peek_l(console_patch.driver + 4);
    console_patch.open = peek_l(console_patch.driver + 8);

    DEVPEFIO_OCODE = peek_w(console_patch.io);
    poke_w(console_patch.io, kOpDevPefIO);
    handler_table[kOpDevPefIO] = devpefio_cmd;

    scan_patch_chans(console_patch.driver);

    DEVPEFO_OCODE = peek_w(console_patch.open);
    poke_w(console_patch.open, kOpDevPefO);
    handler_table[kOpDevPefO] = devpefo_cmd;

    set_page_kind(qlscreen.zk_lo, qlscreen.zk_len, kPageScreen);
}

void devpefio_cmd()
{
    if (settings.script && script_console()) {
        rts();
        return;
    }
    if (define_large_window()) {
        rts();
        return;
    }
    run_displaced(DEVPEFIO_OCODE);
}

void mangle_args(const char* device)
{
    long w = scr_par[0].i, h = scr_par[1].i, x = scr_par[2].i, y = scr_par[3].i, buf = scr_par[4].i;
    if (!beyond_ql_but_fits(w, h, x, y)) return;
    // The ROM opens its default window, which the open hook resizes afterwards. The empty
    // width field keeps the buffer size in its place: CON__128.
    std::string name = device;
    if (buf >= 0) name += "_" + std::to_string(buf);
    poke_qstr(kMangledName, name);
    cpu.set_areg(0, kMangledName);
}

void devpefo_cmd()
{
    const uint32_t name_at = cpu.areg(0);
    const std::string name = peek_qstr(name_at);
    bool known = false;
    if (decode_name(name, &scr_name, scr_par) == 1) {
        known = true;
        mangle_args("SCR_");
    } else if (decode_name(name, &con_name, scr_par) == 1) {
        known = true;
        mangle_args("CON_");
    }
    const bool mangled = cpu.areg(0) != name_at;

    // Call the ROM's own open routine, unhooked for the time being.
    uint16_t* resume = cpu.pc;
    poke_w(console_patch.open, DEVPEFO_OCODE);
    cpu.pc = host_pc(kOpenReturn);
    QLsubr(console_patch.open, 200000000);
    cpu.pc = resume;
    poke_w(console_patch.open, kOpDevPefO);

    if (static_cast<int32_t>(cpu.dreg(0)) < 0) {
        cpu.set_areg(0, name_at);
    } else {
        uint32_t chan = cpu.areg(0);
        // A window the ROM could not know about; the others it has set up itself.
        if (known && mangled)
            set_window(chan, static_cast<uint32_t>(scr_par[2].i), static_cast<uint32_t>(scr_par[3].i),
                       static_cast<uint32_t>(scr_par[0].i), static_cast<uint32_t>(scr_par[1].i));
        set_screen_memory(chan);
    }
    rts();
}

void XPatchPTRENV()
{
    const uint32_t here = pc_address() - 2;
    uint32_t from = here > kPtrSearchBack ? here - kPtrSearchBack : 0;
    from &= ~1u;
    uint32_t to = from + kPtrSearchLen;
    if (to > kSpaceSize - kScreendefSize) to = kSpaceSize - kScreendefSize;
    for (uint32_t a = from; a < to; a += 2) {
        if (peek_l(a) == qdos::kRamBase && peek_l(a + 4) == 0x8000 && peek_w(a + 8) == 128 && peek_w(a + 10) == 512 &&
            peek_w(a + 12) == 256) {
            poke_l(a, qlscreen.zk_lo);
            poke_l(a + 4, qlscreen.zk_len);
            poke_w(a + 8, qlscreen.linel);
            poke_w(a + 10, static_cast<uint32_t>(qlscreen.xres));
            poke_w(a + 12, static_cast<uint32_t>(qlscreen.yres));
            console_patch.ptr_patched = 1;
            return;
        }
    }
    if (!console_patch.ptr_patched) std::printf("WARNING: could not patch Pointer Environment\n");
}
