// MULU, MULS, DIVU, DIVS: a 16-bit source operand against the data register of bits 11-9.
#include "cpu/alu.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

int reg_high() { return (cpu.code >> 9) & 7; }

// MULU, MULS: the low words of the source and of Dn give a 32-bit product in all of Dn.
template <uint32_t (*Multiply)(uint32_t, uint32_t)> struct Mul {
    template <int F> static void run()
    {
        int dn = reg_high();
        uint32_t s = ea_read<Word, F>(cpu.code & 7);
        cpu.reg[dn] = static_cast<int32_t>(Multiply(s, cpu.dreg(dn)));
    }
};

// DIVU, DIVS: all 32 bits of Dn divided by the source. A zero divisor changes neither the
// register nor N, Z and V; the 68000 clears C and takes the zero-divide exception, whose frame
// holds the address of the next instruction (the source's extension words are consumed).
template <uint32_t (*Divide)(uint32_t, uint32_t)> struct Div {
    template <int F> static void run()
    {
        int dn = reg_high();
        uint32_t s = ea_read<Word, F>(cpu.code & 7);
        if (s == 0) [[unlikely]] {
            cpu.cvx.carry = 0;
            cpu.raise_exception(5);
            return;
        }
        cpu.reg[dn] = static_cast<int32_t>(Divide(s, cpu.dreg(dn)));
    }
};

}  // namespace

const Op mulu = on_ea(forms<Mul<alu_mulu>, kDataForms>);
const Op muls = on_ea(forms<Mul<alu_muls>, kDataForms>);
const Op divu = on_ea(forms<Div<alu_divu>, kDataForms>);
const Op divs = on_ea(forms<Div<alu_divs>, kDataForms>);
