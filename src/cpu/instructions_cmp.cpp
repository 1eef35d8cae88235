// CMP, CMPA, CMPI, CMPM, TST: instructions that only set flags.
#include "cpu/alu.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

int reg_high() { return (cpu.code >> 9) & 7; }
int reg_low() { return cpu.code & 7; }

// CMP <ea>,Dn
template <class S> struct CmpDn {
    template <int F> static void run()
    {
        uint32_t s = ea_read<S, F>(reg_low());
        alu_cmp<S>(s, cpu.dreg(reg_high()));
    }
};

// CMPA <ea>,An: a word source is sign-extended and all 32 bits of An are compared.
template <class S> struct CmpAn {
    template <int F> static void run()
    {
        uint32_t s = static_cast<uint32_t>(S::sext(ea_read<S, F>(reg_low())));
        alu_cmp<Long>(s, cpu.areg(reg_high()));
    }
};

// CMPI #<data>,<ea>: the immediate words come before the operand's extension words.
template <class S> struct CmpImm {
    template <int F> static void run()
    {
        uint32_t s = ea_read<S, kImm>(0);
        alu_cmp<S>(s, ea_read<S, F>(reg_low()));
    }
};

// CMPM (Ay)+,(Ax)+: the source operand is fetched (and Ay stepped) first.
template <class S> void cmpm()
{
    uint32_t s = S::read(ea_address<S, kPostInc>(reg_low()));
    uint32_t d = S::read(ea_address<S, kPostInc>(reg_high()));
    alu_cmp<S>(s, d);
}

// TST <ea>
template <class S> struct Tst {
    template <int F> static void run() { alu_logic<S>(ea_read<S, F>(reg_low())); }
};

}  // namespace

const Op cmp_b = on_ea(forms<CmpDn<Byte>, kReadForms<Byte>>);
const Op cmp_w = on_ea(forms<CmpDn<Word>, kReadForms<Word>>);
const Op cmp_l = on_ea(forms<CmpDn<Long>, kReadForms<Long>>);
void cmp_b_dn() { CmpDn<Byte>::run<kDn>(); }
void cmp_w_dn() { CmpDn<Word>::run<kDn>(); }
void cmp_l_dn() { CmpDn<Long>::run<kDn>(); }
void cmp_b_dan() { CmpDn<Byte>::run<kDisp>(); }

const Op cmpa_w = on_ea(forms<CmpAn<Word>, kAnyForm>);
const Op cmpa_l = on_ea(forms<CmpAn<Long>, kAnyForm>);
void cmpa_l_an() { CmpAn<Long>::run<kAn>(); }

const Op cmpi_b = on_ea(forms<CmpImm<Byte>, kDataAlterForms>);
const Op cmpi_w = on_ea(forms<CmpImm<Word>, kDataAlterForms>);
const Op cmpi_l = on_ea(forms<CmpImm<Long>, kDataAlterForms>);

void cmpm_b() { cmpm<Byte>(); }
void cmpm_w() { cmpm<Word>(); }
void cmpm_l() { cmpm<Long>(); }

const Op tst_b = on_ea(forms<Tst<Byte>, kDataAlterForms>);
const Op tst_w = on_ea(forms<Tst<Word>, kDataAlterForms>);
const Op tst_l = on_ea(forms<Tst<Long>, kDataAlterForms>);
