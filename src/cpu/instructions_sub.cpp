// SUB, SUBA, SUBI, SUBQ, SUBX.
#include "cpu/handlers.h"
#include "cpu/instructions_addsub.h"

namespace {

// Builds the subtract handlers by passing this type to the instruction templates of addsub, which
// take the arithmetic as a parameter. The templates call back into it for plain, extended and
// address subtraction, while the operand size and the list of allowed forms are chosen per table
// below.
struct Subtracting {
    template <class S> static uint32_t op(uint32_t s, uint32_t d) { return alu_sub<S>(s, d); }
    template <class S> static uint32_t op_x(uint32_t s, uint32_t d) { return alu_subx<S>(s, d); }
    // The minuend comes first here, unlike in op and op_x, where the source leads. It sets no
    // flags and wraps modulo 2^32: 2 - 4 gives 0xFFFFFFFE.
    static uint32_t address(uint32_t a, uint32_t s) { return a - s; }
};

using namespace addsub;

}  // namespace

const Op sub_b_dn = on_ea(forms<ToDn<Subtracting, Byte>, kReadForms<Byte>>);
const Op sub_w_dn = on_ea(forms<ToDn<Subtracting, Word>, kReadForms<Word>>);
const Op sub_l_dn = on_ea(forms<ToDn<Subtracting, Long>, kReadForms<Long>>);
// Memory destinations only: the register encodings of this direction belong to SUBX.
const Op sub_b_ea = on_ea(forms<ToEa<Subtracting, Byte>, kMemAlterForms>);
const Op sub_w_ea = on_ea(forms<ToEa<Subtracting, Word>, kMemAlterForms>);
const Op sub_l_ea = on_ea(forms<ToEa<Subtracting, Long>, kMemAlterForms>);

const Op sub_w_an = on_ea(forms<ToAn<Subtracting, Word>, kAnyForm>);
const Op sub_l_an = on_ea(forms<ToAn<Subtracting, Long>, kAnyForm>);

const Op subi_b = on_ea(forms<Immediate<Subtracting, Byte>, kDataAlterForms>);
const Op subi_w = on_ea(forms<Immediate<Subtracting, Word>, kDataAlterForms>);
const Op subi_l = on_ea(forms<Immediate<Subtracting, Long>, kDataAlterForms>);

const Op subq_b = on_ea(forms<Quick<Subtracting, Byte>, kRmwForms<Byte>>);
const Op subq_w = on_ea(forms<Quick<Subtracting, Word>, kRmwForms<Word>>);
const Op subq_l = on_ea(forms<Quick<Subtracting, Long>, kRmwForms<Long>>);
void subq_an() { quick_an<Subtracting>(); }
void subq_4_an() { quick_n_an<Subtracting, 4>(); }

void subx_b_r() { extend_r<Subtracting, Byte>(); }
void subx_w_r() { extend_r<Subtracting, Word>(); }
void subx_l_r() { extend_r<Subtracting, Long>(); }
// The memory form is -(Ay),-(Ax), so multi-precision operands are worked from their low end.
void subx_b_m() { extend_m<Subtracting, Byte>(); }
void subx_w_m() { extend_m<Subtracting, Word>(); }
void subx_l_m() { extend_m<Subtracting, Long>(); }
