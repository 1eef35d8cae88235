// MOVEM: several registers to or from consecutive memory.
//
// The register mask word comes first, then the operand's extension words. Memory is always
// filled in ascending order of address: with -(An) the mask is read backwards (bit 0 names A7,
// bit 15 D0) and the registers are stored downwards, so that the picture in memory is the same
// as for the other forms. A word loaded into a register is sign-extended to 32 bits, into data
// registers too.
//
// A MOVEM at an odd address transfers nothing and leaves An alone: the 68000 would take an
// address error there, and the program sees no half-done transfer.
#include <bit>

#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

template <class S> struct MovemSave {
    template <int F> static void run()
    {
        unsigned mask = fetch_word();
        int r = cpu.code & 7;
        if constexpr (F == kPreDec) {
            // An is written once, at the end: a list that includes An itself stores the value
            // An had before the instruction.
            uint32_t a = cpu.areg(r);
            if (a & 1) return;
            for (; mask; mask &= mask - 1) {
                a -= S::bytes;
                S::write(a, static_cast<uint32_t>(cpu.reg[15 - std::countr_zero(mask)]));
            }
            cpu.set_areg(r, a);
        } else {
            uint32_t a = ea_address<S, F>(r);
            if (a & 1) return;
            for (; mask; mask &= mask - 1, a += S::bytes) S::write(a, static_cast<uint32_t>(cpu.reg[std::countr_zero(mask)]));
        }
    }
};

template <class S> struct MovemLoad {
    template <int F> static void run()
    {
        unsigned mask = fetch_word();
        int r = cpu.code & 7;
        uint32_t a;
        if constexpr (F == kPostInc) a = cpu.areg(r);
        else a = ea_address<S, F>(r);
        if (a & 1) return;
        for (; mask; mask &= mask - 1, a += S::bytes) cpu.reg[std::countr_zero(mask)] = S::sext(S::read(a));
        // (An)+ ends with An past the last register, whatever was loaded into An itself.
        if constexpr (F == kPostInc) cpu.set_areg(r, a);
    }
};

constexpr uint32_t kSaveForms = kControlForms | form_bit(kPreDec);
constexpr uint32_t kLoadForms = kControlForms | form_bit(kPostInc);

}  // namespace

const Op movem_save_w = on_ea(forms<MovemSave<Word>, kSaveForms>);
const Op movem_save_l = on_ea(forms<MovemSave<Long>, kSaveForms>);
const Op movem_load_w = on_ea(forms<MovemLoad<Word>, kLoadForms>);
const Op movem_load_l = on_ea(forms<MovemLoad<Long>, kLoadForms>);
