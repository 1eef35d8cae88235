// The QDOS scheduler hook, and the Pointer Environment integration that runs on it.
//
// QDOS runs every task of its scheduler list on each pass of its scheduler. One such task is
// ours: its routine is the hook instruction 0xAAA9 at 0x14030, so the host gets control on
// every pass. It drains X events, refreshes the screen when QDOS is idle, runs the pointer
// task, and when QDOS has nothing to do puts the emulator to sleep until the next tick
// instead of letting it spin through empty scheduler passes.
#include "machine/qdos_abi.h"
#include "machine/zktrap.h"
#include "x11/xqlmouse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/cpu.h"
#include "machine/process.h"
#include "core/handlers.h"
#include "core/vm.h"
#include "machine/QL_config.h"
#include "machine/rom_patch.h"
#include "machine/signals.h"
#include "machine/QLtraps.h"
#include "x11/view.h"
#include "x11/x.h"
#include "x11/xipc.h"

int HasPTR = 0;
int quickMouseUpdate = 1;
int lastx = 0, lasty = 0;    // last pointer position sent to or taken from the QL
int llastx = 0, llasty = 0;  // the one before
uint32_t iscrdrv = 0;        // driver of channel 0 as found at start-up
uint32_t ptrscrdrv = 0;      // the Pointer Environment's screen driver, 0 until found
int ign_x = -1, ign_y = -1;  // window position of the last warp: its echo is ignored
int lastactive = 0;          // the QL pointer went inactive and the countdown runs
int pendreset = 0;           // passes left before the host cursor shows again
int MButtonUndetected = 0;   // passes since a press of button 1 or 3, counting down from 5
int MButtonPendRelease = 0;  // a release held back, passes left
int relbnr = 0;              // the button of that release

namespace {

constexpr uint32_t kSchedEntrySize = 16;
constexpr int kAllocLimit = 200000;
constexpr int kLinkLimit = 200000;
constexpr uint32_t kSysvarChanTable = 0x78;  // base of the channel table

// The driver of channel 0: the long at offset 4 of the definition block that the first
// entry of the channel table points to.
uint32_t getSCRdriver()
{
    uint32_t table = sysvar_l(kSysvarChanTable);
    uint32_t chan0 = peek_l(table);
    return peek_l(chan0 + 4);
}

// Fields of the Pointer Environment's screen driver block.
constexpr uint32_t kPtrEvents = 22;     // byte: counts pointer events
constexpr uint32_t kPtrX = 32;          // word
constexpr uint32_t kPtrY = 34;          // word
constexpr uint32_t kPtrState = 56;      // byte: 0 while the pointer is active
constexpr uint32_t kPtrMoved1 = 58;     // bytes cleared on every move
constexpr uint32_t kPtrMoved2 = 119;
constexpr uint32_t kPtrKeyDone = 116;   // byte cleared by buttons 1 and 3
constexpr uint32_t kPtrHotKey = 117;    // two bytes of the hot-key sequence
constexpr uint32_t kPtrButtons = 151;   // byte: 1 left, 2 right, 0 none
constexpr uint32_t kPtrBlockEnd = 152;

constexpr int kHoldPasses = 5;          // a click lasts at least this many passes for the QL
constexpr int kCursorPasses = 49;       // passes before the host cursor is shown again

constexpr int kPinfLimit = 200000;
constexpr int kQueueLimit = 20000;
constexpr int kHotKeyEnd = 194;

// The driver block lies wholly in RAM, so that the host never writes into the ROM or the
// I/O area whatever a program has put into the channel table.
bool block_in_ram(uint32_t drv)
{
    return drv >= qdos::kRamBase && static_cast<int64_t>(drv) + kPtrBlockEnd <= static_cast<int64_t>(RTOP);
}

int16_t ptr_word(uint32_t off) { return static_cast<int16_t>(peek_w(ptrscrdrv + off)); }

void count_event(uint32_t n)
{
    poke_b(ptrscrdrv + kPtrEvents, static_cast<uint8_t>(peek_b(ptrscrdrv + kPtrEvents) + n));
}

// Asks the new driver of channel 0 for pointer information: only the Pointer Environment's
// driver knows the call.
void detect_pointer()
{
    uint32_t drv = getSCRdriver();
    if (drv == iscrdrv) return;
    uint32_t table = sysvar_l(kSysvarChanTable);
    uint32_t chan0 = peek_l(table);
    set_areg(0, peek_w(chan0 + qdos::kChTag) << 16);
    reg[3] = 0;
    QLtrap(3, qdos::kIopPinf, kPinfLimit);
    if (reg[0] != 0 || !block_in_ram(drv)) {
        iscrdrv = drv;
        std::printf("registered new screen driver at %x\niop.pinf returns %x\n", drv, static_cast<unsigned>(reg[0]));
        return;
    }
    ptrscrdrv = drv;
    HasPTR = 1;
    if (verbose > 2) std::printf("PTRgen screen driver is %x\n", drv);
}

// Follows the QL pointer: the host cursor is hidden while the QL draws its own, and a move
// that a QL program made is carried out on the X pointer.
void track_pointer()
{
    const int x = ptr_word(kPtrX), y = ptr_word(kPtrY);
    if (peek_b(ptrscrdrv + kPtrState) == 0) {
        pendreset = 0;
        if (!settings.script && !host_window.pointer_hidden) {
            host_window.pointer_hidden = 1;
            InvisibleMousePtr();
        }
        lastactive = 0;
    } else if (!lastactive) {
        lastactive = 1;
        pendreset = kCursorPasses;
    } else if (pendreset > 0 && --pendreset == 0 && !settings.script) {
        host_window.pointer_hidden = 0;
        ResetMousePtr();
    }
    if ((x != lastx || y != lasty) && lastx && lasty && host_window.pointer_inside && !settings.script) {
        ign_x = view_to_window_x(host_window.view, x);
        ign_y = view_to_window_y(host_window.view, y);
        x_warp_pointer(ign_x, ign_y);
        lastx = x;
        lasty = y;
    }
}

bool screen_dirty()
{
    for (int i = 0; i < sct_size; ++i)
        if (scrModTable[i]) return true;
    return host_window.dirty_x1 <= host_window.dirty_x2 && host_window.dirty_y1 <= host_window.dirty_y2;
}

bool pointer_moved() { return ptractive() && (lastx != llastx || lasty != llasty); }

}  // namespace

void SchedInit()
{
    reg[1] = static_cast<int32_t>(kSchedEntrySize);
    reg[2] = 0;
    QLtrap(1, qdos::kMtAlchp, kAllocLimit);
    if (reg[0] == 0) {
        uint32_t entry = areg(0);
        WriteLong(entry + 4, kSchedHookAddr);
        poke_w(kSchedHookAddr, kOpScheduler);
        set_areg(0, entry);
        QLtrap(1, qdos::kMtLschd, kLinkLimit);
    }
    iscrdrv = getSCRdriver();
    if (verbose > 2) std::printf("Initial Screen driver is %x\n", iscrdrv);
}

void SchedulerCmd()
{
    if (!at_planted_address(kSchedHookAddr)) return;
    SavedRegs saved;
    save_regs(saved);
    if (!settings.script) process_events();

    if (host_window.drawable && (schedCount > min_idle || (quickMouseUpdate && pointer_moved()))) {
        if (screen_dirty()) {
            scrcnt = 5;
            FlushDisplay();
            doscreenflush = 0;
        }
    }

    MouseTask();

    if (!settings.cpu_hog) {
        int passes = schedCount;
        schedCount = passes + 1;
        if (passes > min_idle) {
            // QDOS is idle: let at most five more instructions run in this chunk, then give
            // the host CPU back until the next 20 ms tick.
            if (nInst > 5) {
                nInst2 = nInst;
                nInst = 5;
            }
            wait_for_tick();
        }
    }

    restore_regs(saved);
    rts();
}

void MouseTask()
{
    set_areg(0, 0);
    if (MButtonUndetected > 0) --MButtonUndetected;
    if (MButtonPendRelease > 0 && --MButtonPendRelease == 0) QLButton(relbnr, 0);
    if (iscrdrv && !ptrscrdrv) detect_pointer();
    paste_into_keyq();
    if (HasPTR && !QLdone && block_in_ram(ptrscrdrv)) track_pointer();
}

int ptractive() { return HasPTR && block_in_ram(ptrscrdrv) && peek_b(ptrscrdrv + kPtrState) == 0; }

int getMouseX() { return HasPTR ? ptr_word(kPtrX) : 0; }
int getMouseY() { return HasPTR ? ptr_word(kPtrY) : 0; }

void setMouseXY(int x, int y)
{
    if (!HasPTR || !block_in_ram(ptrscrdrv)) return;
    // The pointer stays on the screen: from 1 up to its last pixel.
    x = std::clamp(x, 1, std::max(1, qlscreen.xres - 1));
    y = std::clamp(y, 1, std::max(1, qlscreen.yres - 1));
    const int ox = ptr_word(kPtrX), oy = ptr_word(kPtrY);
    count_event(static_cast<uint32_t>(std::max(std::abs(x - ox), std::abs(y - oy))));
    poke_w(ptrscrdrv + kPtrX, static_cast<uint32_t>(x));
    poke_w(ptrscrdrv + kPtrY, static_cast<uint32_t>(y));
    poke_b(ptrscrdrv + kPtrMoved1, 0);
    poke_b(ptrscrdrv + kPtrMoved2, 0);
}

void QLMovePointer(int x, int y)
{
    if (x == ign_x && y == ign_y) {
        ign_x = ign_y = -1;
        return;
    }
    if (!HasPTR) return;
    const int qx = view_to_screen_x(host_window.view, x), qy = view_to_screen_y(host_window.view, y);
    if (qx == lastx && qy == lasty) return;
    setMouseXY(qx, qy);
    llastx = lastx;
    llasty = lasty;
    lastx = getMouseX();
    lasty = getMouseY();
}

void do_hotactn()
{
    if (!HasPTR || !block_in_ram(ptrscrdrv)) return;
    const char keys[3] = {static_cast<char>(peek_b(ptrscrdrv + kPtrHotKey)), static_cast<char>(peek_b(ptrscrdrv + kPtrHotKey + 1)),
                          static_cast<char>(kHotKeyEnd)};
    insert_keyQ(sizeof keys, keys);
}

void QLButton(int button, int press)
{
    if (press && button != 2) MButtonUndetected = kHoldPasses;
    const bool ptr = HasPTR && block_in_ram(ptrscrdrv);
    if (!press) {
        if (MButtonUndetected > 0) {
            MButtonPendRelease = kHoldPasses;
            relbnr = button;
            return;
        }
        if (ptr) {
            poke_b(ptrscrdrv + kPtrButtons, 0);
            if (button == 1 || button == 3) poke_b(ptrscrdrv + kPtrKeyDone, 0);
            count_event(1);
        }
        return;
    }
    if (!ptr) return;
    if (button == 1 || button == 3) {
        poke_b(ptrscrdrv + kPtrButtons, button == 1 ? 1 : 2);
        poke_b(ptrscrdrv + kPtrKeyDone, 0);
    } else if (button == 2) {
        do_hotactn();
    }
    count_event(1);
}

void paste_into_keyq()
{
    while (!paste_bl.empty()) {
        const uint32_t queue = sysvar_l(qdos::kSvKeyq);
        if (!queue) return;
        set_areg(2, queue);
        QLvector(qdos::kVecIoQtest, kQueueLimit);
        if ((reg[2] & 0xFFFF) == 0) return;  // full
        paste_buf& b = paste_bl.front();
        set_areg(2, queue);
        reg[1] = static_cast<uint8_t>(b.text[b.p]);
        QLvector(qdos::kVecIoQin, kQueueLimit);
        if (reg[0] != 0) return;
        if (++b.p >= b.text.size()) paste_bl.pop_front();
    }
}
