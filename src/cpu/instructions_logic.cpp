// AND, OR, EOR, NOT and their immediate forms ANDI, ORI, EORI (the forms on CCR and SR are
// with the other status-register instructions).
#include <functional>

#include "cpu/alu.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

// AND, OR, EOR and the immediates share everything but the operation.
using And = std::bit_and<uint32_t>;
using Or = std::bit_or<uint32_t>;
using Eor = std::bit_xor<uint32_t>;

// AND <ea>,Dn / OR <ea>,Dn
template <class S, class Fn> struct LogicDn {
    template <int F> static void run()
    {
        int dn = (cpu.code >> 9) & 7;
        uint32_t s = ea_read<S, F>(cpu.code & 7);
        set_dreg<S>(dn, alu_logic<S>(Fn{}(s, cpu.dreg(dn))));
    }
};

// AND Dn,<ea> / OR Dn,<ea> / EOR Dn,<ea>
template <class S, class Fn> struct LogicEa {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        uint32_t d = ea_modify<S, F>(r);
        ea_rewrite<S, F>(r, alu_logic<S>(Fn{}(cpu.dreg((cpu.code >> 9) & 7), d)));
    }
};

// ANDI / ORI / EORI #imm,<ea>: the immediate comes before the destination's extension words.
template <class S, class Fn> struct LogicImm {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        uint32_t s = ea_read<S, kImm>(r);
        uint32_t d = ea_modify<S, F>(r);
        ea_rewrite<S, F>(r, alu_logic<S>(Fn{}(s, d)));
    }
};

// NOT <ea>
template <class S> struct Not {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        ea_rewrite<S, F>(r, alu_logic<S>(~ea_modify<S, F>(r)));
    }
};

// Logical operations never take an address register. The Dn,<ea> direction with a data
// register as destination, which the 68000 reserves (AND.L D1,D0 written that way, OR.W and
// OR.L likewise), is carried out on that register like the <ea>,Dn form; the other reserved
// forms of that direction are ABCD, SBCD, EXG and CMPM, whose rows take precedence.
template <class S, class Fn> constexpr auto logic_dn = on_ea(forms<LogicDn<S, Fn>, kDataForms>);
template <class S, class Fn> constexpr auto logic_ea = on_ea(forms<LogicEa<S, Fn>, kDataAlterForms>);
template <class S, class Fn> constexpr auto logic_imm = on_ea(forms<LogicImm<S, Fn>, kDataAlterForms>);

}  // namespace

const Op and_b_dn = logic_dn<Byte, And>;
const Op and_w_dn = logic_dn<Word, And>;
const Op and_l_dn = logic_dn<Long, And>;
const Op and_b_ea = logic_ea<Byte, And>;
const Op and_w_ea = logic_ea<Word, And>;
const Op and_l_ea = logic_ea<Long, And>;
const Op or_b_dn = logic_dn<Byte, Or>;
const Op or_w_dn = logic_dn<Word, Or>;
const Op or_l_dn = logic_dn<Long, Or>;
const Op or_b_ea = logic_ea<Byte, Or>;
const Op or_w_ea = logic_ea<Word, Or>;
const Op or_l_ea = logic_ea<Long, Or>;
const Op eor_b = logic_ea<Byte, Eor>;
const Op eor_w = logic_ea<Word, Eor>;
const Op eor_l = logic_ea<Long, Eor>;

const Op andi_b = logic_imm<Byte, And>;
const Op andi_w = logic_imm<Word, And>;
const Op andi_l = logic_imm<Long, And>;
const Op ori_b = logic_imm<Byte, Or>;
const Op ori_w = logic_imm<Word, Or>;
const Op ori_l = logic_imm<Long, Or>;
const Op eori_b = logic_imm<Byte, Eor>;
const Op eori_w = logic_imm<Word, Eor>;
const Op eori_l = logic_imm<Long, Eor>;

const Op not_b = on_ea(forms<Not<Byte>, kDataAlterForms>);
const Op not_w = on_ea(forms<Not<Word>, kDataAlterForms>);
const Op not_l = on_ea(forms<Not<Long>, kDataAlterForms>);

// AND.L Dy,Dx, the common register-to-register case, without the operand tables.
void and_l_dn_dn()
{
    int dn = (cpu.code >> 9) & 7;
    cpu.reg[dn] = static_cast<int32_t>(alu_logic<Long>(cpu.dreg(dn) & cpu.dreg(cpu.code & 7)));
}
