// NEG, NEGX: the operand is replaced by its negation, in place.
#include "cpu/alu.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

// Negates an operand in place at each data-alterable destination: ea_modify fetches it, the ALU
// helper computes the result, and ea_rewrite stores it through the same operand form and register.
template <class S> struct Neg {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        ea_rewrite<S, F>(r, alu_neg<S>(ea_modify<S, F>(r)));
    }
};

template <class S> struct Negx {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        // NEGX subtracts the X flag as well, so a multi-precision value is negated from its lowest
        // part upwards.
        ea_rewrite<S, F>(r, alu_negx<S>(ea_modify<S, F>(r)));
    }
};

}  // namespace

const Op neg_b = on_ea(forms<Neg<Byte>, kDataAlterForms>);
const Op neg_w = on_ea(forms<Neg<Word>, kDataAlterForms>);
const Op neg_l = on_ea(forms<Neg<Long>, kDataAlterForms>);
const Op negx_b = on_ea(forms<Negx<Byte>, kDataAlterForms>);
const Op negx_w = on_ea(forms<Negx<Word>, kDataAlterForms>);
const Op negx_l = on_ea(forms<Negx<Long>, kDataAlterForms>);
