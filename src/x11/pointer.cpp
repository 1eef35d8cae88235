// The QDOS scheduler hook, and the Pointer Environment integration that runs on it.
//
// QDOS runs every task of its scheduler list on each pass of its scheduler. One such task is
// ours: its routine is the hook instruction 0xAAA9 at 0x14030, so the host gets control on
// every pass. It drains X events, refreshes the screen when QDOS is idle, runs the pointer
// task, and when QDOS has nothing to do puts the emulator to sleep until the next tick
// instead of letting it spin through empty scheduler passes.
#include "qdos/abi.h"
#include "qdos/rom_startup.h"
#include "x11/pointer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cpu/cpu.h"
#include "host/process.h"
#include "cpu/handlers.h"
#include "cpu/bus.h"
#include "host/settings.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "qdos/traps.h"
#include "x11/view.h"
#include "x11/window.h"
#include "x11/control_socket.h"

QlPointer ql_pointer;
static int quickMouseUpdate = 1;  // refresh the screen when the QL pointer moved

namespace {

constexpr uint32_t kSchedEntrySize = 16;
constexpr int kAllocLimit = 200000;
constexpr int kLinkLimit = 200000;

// The driver of channel 0: the long at offset 4 of the definition block that the first
// entry of the channel table points to.
uint32_t getSCRdriver()
{
    uint32_t table = sysvar_l(qdos::kSvChbas);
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
    return drv >= qdos::kRamBase && static_cast<int64_t>(drv) + kPtrBlockEnd <= static_cast<int64_t>(bus.ram_top);
}

int16_t ptr_word(uint32_t off) { return static_cast<int16_t>(peek_w(ql_pointer.ptr_driver + off)); }

void count_event(uint32_t n)
{
    poke_b(ql_pointer.ptr_driver + kPtrEvents, static_cast<uint8_t>(peek_b(ql_pointer.ptr_driver + kPtrEvents) + n));
}

// Asks the new driver of channel 0 for pointer information: only the Pointer Environment's
// driver knows the call.
void detect_pointer()
{
    uint32_t drv = getSCRdriver();
    if (drv == ql_pointer.console_driver) return;
    uint32_t table = sysvar_l(qdos::kSvChbas);
    uint32_t chan0 = peek_l(table);
    cpu.set_areg(0, peek_w(chan0 + qdos::kChTag) << 16);
    cpu.reg[3] = 0;
    QLtrap(3, qdos::kIopPinf, kPinfLimit);
    if (cpu.reg[0] != 0 || !block_in_ram(drv)) {
        ql_pointer.console_driver = drv;
        std::printf("registered new screen driver at %x\niop.pinf returns %x\n", drv, static_cast<unsigned>(cpu.reg[0]));
        return;
    }
    ql_pointer.ptr_driver = drv;
    ql_pointer.has_ptr = 1;
    if (verbose > 2) std::printf("PTRgen screen driver is %x\n", drv);
}

// Follows the QL pointer: the host cursor is hidden while the QL draws its own, and a move
// that a QL program made is carried out on the X pointer.
void track_pointer()
{
    const int x = ptr_word(kPtrX), y = ptr_word(kPtrY);
    if (peek_b(ql_pointer.ptr_driver + kPtrState) == 0) {
        ql_pointer.reset_countdown = 0;
        if (!settings.script && !host_window.pointer_hidden) {
            host_window.pointer_hidden = 1;
            InvisibleMousePtr();
        }
        ql_pointer.went_inactive = 0;
    } else if (!ql_pointer.went_inactive) {
        ql_pointer.went_inactive = 1;
        ql_pointer.reset_countdown = kCursorPasses;
    } else if (ql_pointer.reset_countdown > 0 && --ql_pointer.reset_countdown == 0 && !settings.script) {
        host_window.pointer_hidden = 0;
        ResetMousePtr();
    }
    if ((x != ql_pointer.last_x || y != ql_pointer.last_y) && ql_pointer.last_x && ql_pointer.last_y && host_window.pointer_inside && !settings.script) {
        ql_pointer.ignore_x = view_to_window_x(host_window.view, x);
        ql_pointer.ignore_y = view_to_window_y(host_window.view, y);
        x_warp_pointer(ql_pointer.ignore_x, ql_pointer.ignore_y);
        ql_pointer.last_x = x;
        ql_pointer.last_y = y;
    }
}

bool screen_dirty()
{
    for (int i = 0; i < screen_changes.sct_size; ++i)
        if (screen_changes.scrModTable[i]) return true;
    return host_window.dirty_x1 <= host_window.dirty_x2 && host_window.dirty_y1 <= host_window.dirty_y2;
}

bool pointer_moved() { return ptractive() && (ql_pointer.last_x != ql_pointer.prev_x || ql_pointer.last_y != ql_pointer.prev_y); }

}  // namespace

void SchedInit()
{
    cpu.reg[1] = static_cast<int32_t>(kSchedEntrySize);
    cpu.reg[2] = 0;
    QLtrap(1, qdos::kMtAlchp, kAllocLimit);
    if (cpu.reg[0] == 0) {
        uint32_t entry = cpu.areg(0);
        WriteLong(entry + 4, kSchedHookAddr);
        poke_w(kSchedHookAddr, kOpScheduler);
        cpu.set_areg(0, entry);
        QLtrap(1, qdos::kMtLschd, kLinkLimit);
    }
    ql_pointer.console_driver = getSCRdriver();
    if (verbose > 2) std::printf("Initial Screen driver is %x\n", ql_pointer.console_driver);
}

void SchedulerCmd()
{
    if (!at_planted_address(kSchedHookAddr)) return;
    SavedRegs saved;
    save_regs(saved);
    if (!settings.script) process_events();

    if (host_window.drawable && (ticks.sched_passes > ticks.idle_passes || (quickMouseUpdate && pointer_moved()))) {
        if (screen_dirty()) {
            ticks.refresh_countdown = 5;
            FlushDisplay();
            ticks.flush_screen = 0;
        }
    }

    MouseTask();

    if (!settings.cpu_hog) {
        int passes = ticks.sched_passes;
        ticks.sched_passes = passes + 1;
        if (passes > ticks.idle_passes) {
            // QDOS is idle: let at most five more instructions run in this chunk, then give
            // the host CPU back until the next 20 ms tick.
            if (cpu.budget > 5) {
                cpu.saved_budget = cpu.budget;
                cpu.budget = 5;
            }
            wait_for_tick();
        }
    }

    restore_regs(saved);
    rts();
}

void MouseTask()
{
    cpu.set_areg(0, 0);
    if (ql_pointer.button_countdown > 0) --ql_pointer.button_countdown;
    if (ql_pointer.release_pending > 0 && --ql_pointer.release_pending == 0) QLButton(ql_pointer.release_button, 0);
    if (ql_pointer.console_driver && !ql_pointer.ptr_driver) detect_pointer();
    paste_into_keyq();
    if (ql_pointer.has_ptr && !host_process.quit && block_in_ram(ql_pointer.ptr_driver)) track_pointer();
}

int ptractive() { return ql_pointer.has_ptr && block_in_ram(ql_pointer.ptr_driver) && peek_b(ql_pointer.ptr_driver + kPtrState) == 0; }

int getMouseX() { return ql_pointer.has_ptr ? ptr_word(kPtrX) : 0; }
int getMouseY() { return ql_pointer.has_ptr ? ptr_word(kPtrY) : 0; }

void setMouseXY(int x, int y)
{
    if (!ql_pointer.has_ptr || !block_in_ram(ql_pointer.ptr_driver)) return;
    // The pointer stays on the screen: from 1 up to its last pixel.
    x = std::clamp(x, 1, std::max(1, qlscreen.xres - 1));
    y = std::clamp(y, 1, std::max(1, qlscreen.yres - 1));
    const int ox = ptr_word(kPtrX), oy = ptr_word(kPtrY);
    count_event(static_cast<uint32_t>(std::max(std::abs(x - ox), std::abs(y - oy))));
    poke_w(ql_pointer.ptr_driver + kPtrX, static_cast<uint32_t>(x));
    poke_w(ql_pointer.ptr_driver + kPtrY, static_cast<uint32_t>(y));
    poke_b(ql_pointer.ptr_driver + kPtrMoved1, 0);
    poke_b(ql_pointer.ptr_driver + kPtrMoved2, 0);
}

void QLMovePointer(int x, int y)
{
    if (x == ql_pointer.ignore_x && y == ql_pointer.ignore_y) {
        ql_pointer.ignore_x = ql_pointer.ignore_y = -1;
        return;
    }
    if (!ql_pointer.has_ptr) return;
    const int qx = view_to_screen_x(host_window.view, x), qy = view_to_screen_y(host_window.view, y);
    if (qx == ql_pointer.last_x && qy == ql_pointer.last_y) return;
    setMouseXY(qx, qy);
    ql_pointer.prev_x = ql_pointer.last_x;
    ql_pointer.prev_y = ql_pointer.last_y;
    ql_pointer.last_x = getMouseX();
    ql_pointer.last_y = getMouseY();
}

void do_hotactn()
{
    if (!ql_pointer.has_ptr || !block_in_ram(ql_pointer.ptr_driver)) return;
    const char keys[3] = {static_cast<char>(peek_b(ql_pointer.ptr_driver + kPtrHotKey)), static_cast<char>(peek_b(ql_pointer.ptr_driver + kPtrHotKey + 1)),
                          static_cast<char>(kHotKeyEnd)};
    insert_keyQ(sizeof keys, keys);
}

void QLButton(int button, int press)
{
    if (press && button != 2) ql_pointer.button_countdown = kHoldPasses;
    const bool ptr = ql_pointer.has_ptr && block_in_ram(ql_pointer.ptr_driver);
    if (!press) {
        if (ql_pointer.button_countdown > 0) {
            ql_pointer.release_pending = kHoldPasses;
            ql_pointer.release_button = button;
            return;
        }
        if (ptr) {
            poke_b(ql_pointer.ptr_driver + kPtrButtons, 0);
            if (button == 1 || button == 3) poke_b(ql_pointer.ptr_driver + kPtrKeyDone, 0);
            count_event(1);
        }
        return;
    }
    if (!ptr) return;
    if (button == 1 || button == 3) {
        poke_b(ql_pointer.ptr_driver + kPtrButtons, button == 1 ? 1 : 2);
        poke_b(ql_pointer.ptr_driver + kPtrKeyDone, 0);
    } else if (button == 2) {
        do_hotactn();
    }
    count_event(1);
}

void paste_into_keyq()
{
    while (!control_socket.pastes.empty()) {
        const uint32_t queue = sysvar_l(qdos::kSvKeyq);
        if (!queue) return;
        cpu.set_areg(2, queue);
        QLvector(qdos::kVecIoQtest, kQueueLimit);
        if ((cpu.reg[2] & 0xFFFF) == 0) return;  // full
        paste_buf& b = control_socket.pastes.front();
        cpu.set_areg(2, queue);
        cpu.reg[1] = static_cast<uint8_t>(b.text[b.p]);
        QLvector(qdos::kVecIoQin, kQueueLimit);
        if (cpu.reg[0] != 0) return;
        if (++b.p >= b.text.size()) control_socket.pastes.pop_front();
    }
}
