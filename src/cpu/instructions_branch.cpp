// Bcc, BRA, BSR, DBcc and Scc.
//
// Bcc, BRA and DBcc are instantiated per condition, so the test is compiled into each
// handler; the decode table's rows with handlers of their own (BEQ.S, BNE.S, DBF, ...) are
// those same instantiations under their own names. Scc and the rare odd short branch look the
// condition up in ConditionTrue.
#include "cpu/conditions.h"
#include "cpu/ea.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"
#include "cpu/stack.h"

namespace {

// A jump to an address known to be even. The sum is taken as a 68000 address, so a branch
// across either end of the 16 MB space wraps as it does on the 68000.
inline void jump_even(uint32_t addr) { cpu.pc = host_pc(addr); }

// Bcc.S with an even displacement, relative to the word after the opcode.
struct BranchShort {
    template <int C> static void run()
    {
        if (cond<C>()) jump_even(pc_address() + static_cast<uint32_t>(static_cast<int8_t>(cpu.code & 0xFF)));
    }
};

// Bcc.W: the displacement word is relative to its own address.
struct BranchLong {
    template <int C> static void run()
    {
        uint32_t base = pc_address();
        uint32_t d = static_cast<uint32_t>(static_cast<int16_t>(fetch_word()));
        if (cond<C>()) SetPC(base + d);
    }
};

// DBcc Dn,d16: a true condition ends the loop at once; otherwise the low word of Dn counts
// down, and the loop ends when it passes 0 to -1.
struct DecrementBranch {
    template <int C> static void run()
    {
        if (cond<C>()) {
            ++cpu.pc;
            return;
        }
        int r = cpu.code & 7;
        uint32_t count = (cpu.dreg(r) - 1) & 0xFFFF;
        if (count == 0xFFFF) {
            set_dreg<Word>(r, count);
            ++cpu.pc;
            return;
        }
        uint32_t base = pc_address();
        uint32_t target = base + static_cast<uint32_t>(static_cast<int16_t>(fetch_word()));
        // An odd target fails at its fetch: the frame holds the address after the DBcc, and
        // the count is not written back.
        if (target & 1) [[unlikely]] {
            raise_address_error(target);
            return;
        }
        cpu.pc = host_pc(target);
        set_dreg<Word>(r, count);
    }
};

// Scc <ea>: a plain byte store of 0xFF or 0x00; no flags.
struct SetCond {
    template <int F> static void run() { ea_write<Byte, F>(cpu.code & 7, ConditionTrue[cond_field(cpu.code)]() ? 0xFF : 0); }
};

template <uint8_t V> struct SetConst {
    template <int F> static void run() { ea_write<Byte, F>(cpu.code & 7, V); }
};

}  // namespace

const Op bcc_s = on_cond(conds<BranchShort>);
const Op bcc_l = on_cond(conds<BranchLong>);
const Op dbcc = on_cond(conds<DecrementBranch>);

void bra_s() { BranchShort::run<kCondT>(); }
void bne_s() { BranchShort::run<kCondNE>(); }
void beq_s() { BranchShort::run<kCondEQ>(); }
void bccc_s() { BranchShort::run<kCondCC>(); }
void bcs_s() { BranchShort::run<kCondCS>(); }
void bpl_s() { BranchShort::run<kCondPL>(); }
void bmi_s() { BranchShort::run<kCondMI>(); }
void bge_s() { BranchShort::run<kCondGE>(); }
void blt_s() { BranchShort::run<kCondLT>(); }
void bgt_s() { BranchShort::run<kCondGT>(); }
void ble_s() { BranchShort::run<kCondLE>(); }
void bra_l() { BranchLong::run<kCondT>(); }
void beq_l() { BranchLong::run<kCondEQ>(); }
void bne_l() { BranchLong::run<kCondNE>(); }
void dbf() { DecrementBranch::run<kCondF>(); }

// Bcc.S with an odd displacement: taken, it jumps to an odd address and so raises the address
// error; not taken, it does nothing.
void bcc_bad()
{
    if (ConditionTrue[cond_field(cpu.code)]()) SetPC(pc_address() + static_cast<uint32_t>(static_cast<int8_t>(cpu.code & 0xFF)));
}

// BSR: a zero 8-bit displacement means a displacement word follows; either is relative to the
// word after the opcode. The return address is pushed before the jump; an odd target fails at
// its fetch with the program counter already on it, so the frame holds the target itself.
void bsr()
{
    uint32_t base = pc_address();
    uint32_t d = static_cast<uint32_t>(static_cast<int8_t>(cpu.code & 0xFF));
    if (d == 0) d = static_cast<uint32_t>(static_cast<int16_t>(fetch_word()));
    push_long(pc_address());
    uint32_t target = base + d;
    cpu.pc = host_pc(target);
    if (target & 1) [[unlikely]] raise_address_error(target);
}

const Op scc = on_ea(forms<SetCond, kDataWriteForms>);
const Op st = on_ea(forms<SetConst<0xFF>, kDataWriteForms>);
const Op sf = on_ea(forms<SetConst<0x00>, kDataWriteForms>);
