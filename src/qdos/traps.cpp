// TRAP #0 to #3 and the nested calls into QDOS.
//
// QDOS programs call the operating system with TRAP #1 (manager), #2 (I/O allocation) and #3
// (I/O). A few trap #1 calls are answered here without entering the ROM: the IPC command, the
// baud rate and the clock. The first byte fetch through trap #3 is QDOS asking whether to
// start in monitor (F1) or television (F2) mode; it is answered with F1.
//
// Host routines use QDOS in the other direction by running the interpreter nested in their
// own call, from the current processor state, until the program counter is back at the
// instruction where they were entered.
#include "qdos/traps.h"
#include "qdos/abi.h"
#include "qdos/clock_calls.h"
#include "qdos/ipc_patches.h"

#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "hw/zx8302.h"
#include "hw/ipc_keyboard.h"
#include "qdos/registry.h"
#include "host/signals.h"
#include "qdos/script_channel.h"


namespace {

constexpr int kTrapVectorBase = 32;
constexpr uint8_t kKeyF1 = 0xE8;

void count_trap()
{
    // A machine that keeps calling QDOS is not idle.
    if (ticks.sched_passes > 0) ticks.sched_passes = ticks.sched_passes - 1;
}

// The instruction budget of the level that called into QDOS.
struct OuterBudget {
    int n, n2;
    uint8_t extra;
};

OuterBudget outer_budget() { return {cpu.budget, cpu.saved_budget, cpu.extraFlag}; }

void restore_budget(const OuterBudget& o)
{
    cpu.budget = o.n;
    cpu.saved_budget = o.n2;
    if (o.extra) {
        cpu.extraFlag = 1;
    } else if (cpu.extraFlag) {
        // Something the nested run left pending (a masked interrupt, say) is looked at by the
        // caller's loop as soon as the host routine has returned.
        cpu.cut_budget();
    }
}

void run_nested(uint32_t oldPC, int n, const OuterBudget& outer)
{
    uint16_t saved_polls = peek_w(qdos::kSysVars + qdos::kSvPollm);
    poke_w(qdos::kSysVars + qdos::kSvPollm, 0);
    if (!(pc_address() & 1) && !cpu.stopped) {
        if (!cpu.extraFlag) cpu.exception = 0;
        cpu.budget = n;
        if (cpu.extraFlag) {
            // Take the pending exception (for QLtrap the trap itself) first.
            cpu.saved_budget = n;
            cpu.budget = 0;
        }
        ZKExecuteLoop(oldPC);
        restore_budget(outer);
    }
    poke_w(qdos::kSysVars + qdos::kSvPollm, saved_polls);
}

}  // namespace

void trap0() { cpu.raise_exception(kTrapVectorBase + 0); }

void trap1()
{
    count_trap();
    int key = cpu.reg[0] & 0x7F;
    switch (key) {
    case qdos::kMtIpcom:
        cpu.reg[0] = 0;
        if (ipc_trap_command()) return;
        break;
    case qdos::kMtBaud:
        // The rate is the low word of D1, unsigned: 57600 fits, and is not a negative number.
        cpu.reg[0] = zk::baud_rate_call(cpu.reg[1] & 0xFFFF);
        return;
    case qdos::kMtRclck:
    case qdos::kMtSclck:
    case qdos::kMtAclck:
        if (ClockTrap(key)) return;
        break;
    default:
        break;
    }
    cpu.raise_exception(kTrapVectorBase + 1);
}

void trap2()
{
    count_trap();
    cpu.raise_exception(kTrapVectorBase + 2);
}

void trap3()
{
    count_trap();
    zk::run_trap3_tasks();
    cpu.raise_exception(kTrapVectorBase + 3);
}

void btrap3()
{
    count_trap();
    if ((cpu.reg[0] & 0xFF) == 1) {
        cpu.reg[1] = static_cast<int32_t>((static_cast<uint32_t>(cpu.reg[1]) & ~0xFFu) | kKeyF1);
        cpu.reg[0] = 0;
        handler_table[0x4E43] = trap3;
        // The system is now ready for keys: script input may flow.
        script_channel.read_enabled = 1;
        return;
    }
    trap3();
}

// The interpreter's own loop, fast path and slow path alike, stopping at oldPC.
void ZKExecuteLoop(uint32_t oldPC)
{
    ExecuteUntil(oldPC);
    cpu.tracetrap = 0;
}

void QLchunk(uint32_t oldPC, int n) { run_nested(oldPC & kAddressMask, n, outer_budget()); }

void QLtrap(int t, int32_t key, int n)
{
    OuterBudget outer = outer_budget();
    cpu.reg[0] = key;
    // The trap frame holds the current program counter: the ROM's RTE comes back here.
    uint32_t back = pc_address() & kAddressMask;
    cpu.raise_exception(kTrapVectorBase + t);
    run_nested(back, n, outer);
}

void QLsubr(uint32_t ea, int n)
{
    OuterBudget outer = outer_budget();
    uint32_t back = pc_address() & kAddressMask;
    cpu.reg[15] -= 4;
    WriteLong(static_cast<uint32_t>(cpu.reg[15]), back);
    SetPC(ea);
    run_nested(back, n, outer);
}

void QLvector(uint32_t addr, int n)
{
    QLsubr(static_cast<uint32_t>(static_cast<int16_t>(peek_w(addr))), n);
}

uint16_t sysvar_w(uint32_t offset) { return peek_w(qdos::kSysVars + offset); }

uint32_t sysvar_l(uint32_t offset) { return peek_l(qdos::kSysVars + offset); }
