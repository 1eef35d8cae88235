// The QDOS scheduler hook, and the Pointer Environment integration that runs on it.
//
// QDOS runs every task of its scheduler list on each pass of its scheduler. One such task is
// ours: its routine is the hook instruction 0xAAA9 at 0x14030, so the host gets control on
// every pass. It drains X events, refreshes the screen when QDOS is idle, runs the pointer
// task, and when QDOS has nothing to do puts the emulator to sleep until the next tick
// instead of letting it spin through empty scheduler passes.
#include "x11/xqlmouse.h"

#include <cstdio>

#include "core/cpu.h"
#include "core/handlers.h"
#include "core/vm.h"
#include "machine/QL_config.h"
#include "machine/rom_patch.h"
#include "machine/signals.h"
#include "machine/QLtraps.h"
#include "x11/x.h"

int HasPTR = 0;
int quickMouseUpdate = 1;
int lastx = 0, lasty = 0;    // last pointer position sent to or taken from the QL
int llastx = 0, llasty = 0;  // the one before
uint32_t iscrdrv = 0;        // driver of channel 0 as found at start-up
uint32_t ptrscrdrv = 0;      // the Pointer Environment's screen driver, 0 until found

namespace {

constexpr int32_t kMtAlchp = 0x18;   // allocate common heap
constexpr int32_t kMtLschd = 0x1E;   // link a task into the scheduler list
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

bool screen_dirty()
{
    for (int i = 0; i < sct_size; ++i)
        if (scrModTable[i]) return true;
    return rx1 <= rx2 && ry1 <= ry2;
}

bool pointer_moved() { return ptractive() && (lastx != llastx || lasty != llasty); }

}  // namespace

void SchedInit()
{
    reg[1] = static_cast<int32_t>(kSchedEntrySize);
    reg[2] = 0;
    QLtrap(1, kMtAlchp, kAllocLimit);
    if (reg[0] == 0) {
        uint32_t entry = areg(0);
        WriteLong(entry + 4, kSchedHookAddr);
        poke_w(kSchedHookAddr, kOpScheduler);
        set_areg(0, entry);
        QLtrap(1, kMtLschd, kLinkLimit);
    }
    iscrdrv = getSCRdriver();
    if (verbose > 2) std::printf("Initial Screen driver is %x\n", iscrdrv);
}

void SchedulerCmd()
{
    if (!at_planted_address(kSchedHookAddr)) return;
    SavedRegs saved;
    save_regs(saved);
    if (!script) process_events();

    if (screen_drawable && (schedCount > min_idle || (quickMouseUpdate && pointer_moved()))) {
        if (screen_dirty()) {
            scrcnt = 5;
            FlushDisplay();
            doscreenflush = 0;
        }
    }

    MouseTask();

    if (!ZKD.cpu_hog) {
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

// The pointer integration is not built yet: no Pointer Environment is looked for.
void MouseTask() { paste_into_keyq(); }
// The control socket is not built yet: there is never pasted text to type.
void paste_into_keyq() {}
// The pointer integration is not built yet: the QL pointer is never active.
int ptractive() { return 0; }
