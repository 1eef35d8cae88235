// CLR: a plain store of zero (no read of the operand); Z set, N, V, C cleared, X unchanged.
//
// An address register is not a CLR operand on the 68000 (SUBA clears one), so that form
// decodes as an illegal instruction; the PC-relative forms are stored to like any other.
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

template <class S> struct Clr {
    template <int F> static void run()
    {
        ea_write<S, F>(cpu.code & 7, 0);
        cpu.set_nz_result(0);
        cpu.set_cv(false, false);
    }
};

}  // namespace

const Op clr_b = on_ea(forms<Clr<Byte>, kDataWriteForms>);
const Op clr_w = on_ea(forms<Clr<Word>, kDataWriteForms>);
const Op clr_l = on_ea(forms<Clr<Long>, kDataWriteForms>);
