// EXG, SWAP, EXT: rearranging registers in place.
#include "cpu/alu.h"
#include "cpu/handlers.h"

namespace {

inline void exchange(int x, int y)
{
    int32_t t = cpu.reg[x];
    cpu.reg[x] = cpu.reg[y];
    cpu.reg[y] = t;
}

}  // namespace

// EXG: whole registers, no flags. Rx in bits 11-9, Ry in bits 2-0.
void exg_d() { exchange((cpu.code >> 9) & 7, cpu.code & 7); }
void exg_a() { exchange(8 + ((cpu.code >> 9) & 7), 8 + (cpu.code & 7)); }
void exg_ad() { exchange((cpu.code >> 9) & 7, 8 + (cpu.code & 7)); }

// SWAP Dn: the two halves exchanged; N and Z from the 32-bit result.
void swap()
{
    int r = cpu.code & 7;
    uint32_t v = cpu.dreg(r);
    cpu.reg[r] = static_cast<int32_t>(alu_logic<Long>((v >> 16) | (v << 16)));
}

// EXT.W: the low byte sign-extended into the low word, the upper word unchanged.
void ext_w()
{
    int r = cpu.code & 7;
    set_dreg<Word>(r, alu_logic<Word>(static_cast<uint32_t>(static_cast<int8_t>(cpu.dreg(r)))));
}

// EXT.L: the low word sign-extended into the whole register.
void ext_l()
{
    int r = cpu.code & 7;
    cpu.reg[r] = static_cast<int32_t>(alu_logic<Long>(static_cast<uint32_t>(static_cast<int16_t>(cpu.dreg(r)))));
}
