// JMP, JSR, RTS, RTR, RTE, NOP.
#include "cpu/ea.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"
#include "cpu/stack.h"

namespace {

// JMP <ea>: control forms only. An odd target fails at its first fetch, before the 68000 has
// taken the extension words into its program counter: the frame holds the address just past
// the opcode.
struct Jump {
    template <int F> static void run()
    {
        uint32_t target = ea_address<Long, F>(cpu.code & 7);
        if (target & 1) [[unlikely]] {
            cpu.pc -= extension_words<F>();
            raise_address_error(target);
            return;
        }
        cpu.pc = host_pc(target);
    }
};

// JSR <ea>: the target is computed first (its extension words belong to the instruction), then
// the address of the next instruction is pushed.
struct Call {
    template <int F> static void run()
    {
        uint32_t target = ea_address<Long, F>(cpu.code & 7);
        // The 68000 fetches from the target before it pushes: an odd target fails with
        // nothing pushed.
        if (target & 1) [[unlikely]] {
            raise_address_error(target);
            return;
        }
        push_long(pc_address());
        cpu.pc = host_pc(target);
    }
};

}  // namespace

const Op jmp = on_ea(forms<Jump, kControlForms>);
const Op jsr = on_ea(forms<Call, kControlForms>);

// JSR d16(PC): how position-independent code calls its subroutines.
void jsr_displ() { Call::run<kPcDisp>(); }

// RTS: bits 31-24 of the popped address are ignored; an odd address fails at its fetch, with
// the whole popped value as the fault address and the address after the RTS in the frame.
void rts()
{
    uint32_t target = pop_long();
    if (target & 1) [[unlikely]] {
        raise_address_error(target);
        return;
    }
    cpu.pc = host_pc(target);
}

// RTR: the condition codes from the stacked word (the system byte is left alone), then RTS.
void rtr()
{
    uint32_t sp = static_cast<uint32_t>(cpu.reg[15]);
    uint16_t ccr = ReadWord(sp);
    uint32_t target = ReadLong(sp + 2);
    cpu.reg[15] += 6;
    set_ccr(ccr);
    SetPC(target);
}

// RTE: the program counter is restored before the status register, because loading SR may
// switch to the user stack and may take a pending interrupt at once, whose frame must hold
// the address returned to.
void rte()
{
    if (!cpu.supervisor) {
        privilege_violation();
        return;
    }
    uint32_t sp = static_cast<uint32_t>(cpu.reg[15]);
    uint16_t sr = ReadWord(sp);
    uint32_t target = ReadLong(sp + 2);
    cpu.reg[15] += 6;
    SetPC(target);
    if (cpu.tracetrap) ExceptionOut();
    PutSR(sr);
}

void nop() {}
