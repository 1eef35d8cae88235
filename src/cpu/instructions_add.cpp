// ADD, ADDA, ADDI, ADDQ, ADDX.
#include "cpu/handlers.h"
#include "cpu/instructions_addsub.h"

namespace {

// The arithmetic kind that turns the shared operand shapes into the ADD family; op and op_x set
// flags, address must not.
struct Adding {
    template <class S> static uint32_t op(uint32_t s, uint32_t d) { return alu_add<S>(s, d); }
    template <class S> static uint32_t op_x(uint32_t s, uint32_t d) { return alu_addx<S>(s, d); }
    // Wraps modulo 2^32: 0xFFFFFFFF + 1 gives 0, with no carry recorded.
    static uint32_t address(uint32_t a, uint32_t s) { return a + s; }
};

using namespace addsub;

}  // namespace

const Op add_b_dn = on_ea(forms<ToDn<Adding, Byte>, kReadForms<Byte>>);
const Op add_w_dn = on_ea(forms<ToDn<Adding, Word>, kReadForms<Word>>);
const Op add_l_dn = on_ea(forms<ToDn<Adding, Long>, kReadForms<Long>>);
// Memory destinations only, since a data register destination goes through the Dn rows above.
const Op add_b_ea = on_ea(forms<ToEa<Adding, Byte>, kMemAlterForms>);
const Op add_w_ea = on_ea(forms<ToEa<Adding, Word>, kMemAlterForms>);
const Op add_l_ea = on_ea(forms<ToEa<Adding, Long>, kMemAlterForms>);

void add_b_dn_dn() { dn_dn<Adding, Byte>(); }
void add_w_dn_dn() { dn_dn<Adding, Word>(); }
void add_l_dn_dn() { dn_dn<Adding, Long>(); }

// A word source is sign-extended first, so 0x8000 adds 0xFFFF8000 to all 32 bits of An.
const Op add_w_an = on_ea(forms<ToAn<Adding, Word>, kAnyForm>);
const Op add_l_an = on_ea(forms<ToAn<Adding, Long>, kAnyForm>);
void add_w_an_dn() { an_dn<Adding, Word>(); }
void add_l_an_dn() { an_dn<Adding, Long>(); }

const Op addi_b = on_ea(forms<Immediate<Adding, Byte>, kDataAlterForms>);
const Op addi_w = on_ea(forms<Immediate<Adding, Word>, kDataAlterForms>);
const Op addi_l = on_ea(forms<Immediate<Adding, Long>, kDataAlterForms>);

// A quick field of 0 adds 8: ((0 - 1) & 7) + 1.
const Op addq_b = on_ea(forms<Quick<Adding, Byte>, kRmwForms<Byte>>);
const Op addq_w = on_ea(forms<Quick<Adding, Word>, kRmwForms<Word>>);
const Op addq_l = on_ea(forms<Quick<Adding, Long>, kRmwForms<Long>>);
void addq_an() { quick_an<Adding>(); }
// Never decodes the quick field, so it may only be bound to opcodes whose field is 4.
void addq_4_an() { quick_n_an<Adding, 4>(); }

void addx_b_r() { extend_r<Adding, Byte>(); }
void addx_w_r() { extend_r<Adding, Word>(); }
void addx_l_r() { extend_r<Adding, Long>(); }
// With Ax and Ay the same register it steps twice: from 0x1008, a long reads its source at 0x1004
// and its destination at 0x1000.
void addx_b_m() { extend_m<Adding, Byte>(); }
void addx_w_m() { extend_m<Adding, Word>(); }
void addx_l_m() { extend_m<Adding, Long>(); }
