// ADD, ADDA, ADDI, ADDQ.
#include "core/alu.h"
#include "core/ea.h"
#include "core/handlers.h"

namespace {

// ADD <ea>,Dn
template <class S> struct AddDn {
    template <int F> static void run()
    {
        // Bits 11-9 name the destination: in 0xD441 they are 010, so D2 receives the sum, and the
        // low three bits give source register 1.
        int dn = (code >> 9) & 7;
        uint32_t s = ea_read<S, F>(code & 7);
        set_dreg<S>(dn, alu_add<S>(s, dreg(dn)));
    }
};

// ADD Dn,<ea>
template <class S> struct AddEa {
    template <int F> static void run()
    {
        int r = code & 7;
        // This must come before ea_rewrite, which completes the read-modify-write access begun
        // here on the same operand.
        uint32_t d = ea_modify<S, F>(r);
        ea_rewrite<S, F>(r, alu_add<S>(clip<S>(dreg((code >> 9) & 7)), d));
    }
};

// With both operands in data registers no operand form F is needed, so one plain handler serves
// each size.
template <class S> void add_dn_dn()
{
    int dn = (code >> 9) & 7;
    set_dreg<S>(dn, alu_add<S>(clip<S>(dreg(code & 7)), dreg(dn)));
}

}  // namespace

const Op add_b_dn = on_ea(forms<AddDn<Byte>, kReadForms<Byte>>);
const Op add_w_dn = on_ea(forms<AddDn<Word>, kReadForms<Word>>);
const Op add_l_dn = on_ea(forms<AddDn<Long>, kReadForms<Long>>);
// Memory destinations only: with a register mode, this direction of the opcode encodes ADDX.
const Op add_b_ea = on_ea(forms<AddEa<Byte>, kMemAlterForms>);
const Op add_w_ea = on_ea(forms<AddEa<Word>, kMemAlterForms>);
const Op add_l_ea = on_ea(forms<AddEa<Long>, kMemAlterForms>);

void add_b_dn_dn() { add_dn_dn<Byte>(); }
void add_w_dn_dn() { add_dn_dn<Word>(); }
void add_l_dn_dn() { add_dn_dn<Long>(); }
