// The polled-task hook: QDOS calls 0x14034 on every 50 Hz poll.
//
// A polled task is a small block in the common heap, linked into QDOS's list of routines run
// from the frame interrupt; its routine here is the single opcode 0xAAAE. Minerva's keys are
// delivered from it.
#include "qdos/abi.h"
#include "cpu/cpu.h"
#include "cpu/handlers.h"
#include "cpu/bus.h"
#include "qdos/poll_task.h"
#include "hw/ipc_keyboard.h"
#include "qdos/ipc_patches.h"
#include "qdos/rom_patch.h"
#include "qdos/traps.h"
#include "qdos/rom_startup.h"

void init_poll()
{
    cpu.reg[1] = 16;
    cpu.reg[2] = 0;
    QLtrap(1, qdos::kMtAlchp, 2000000);
    if (cpu.reg[0] != 0) return;
    uint32_t block = cpu.areg(0);
    WriteLong(block + 4, kPollHookAddr);
    poke_w(kPollHookAddr, kOpPollCmd);
    cpu.set_areg(0, block);
    QLtrap(1, qdos::kMtLpoll, 200000);
}

void PollCmd()
{
    if (!at_planted_address(kPollHookAddr)) return;
    if (patched_rom.is_minerva) {
        // The ROM routines that take the keys may use any register; the poll loop that
        // called us expects its own back.
        SavedRegs saved;
        save_regs(saved);
        MReadKbd();
        restore_regs(saved);
    }
    rts();
}
