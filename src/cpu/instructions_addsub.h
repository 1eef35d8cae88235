// The operand shapes that ADD and SUB share: to a data register, to memory, to an address
// register, immediate, quick, and extended. Each is written once over the operand size and an
// arithmetic kind K, which supplies the algorithms:
//   K::op<S>(s, d)      R = D op S with all flags (alu_add, alu_sub)
//   K::op_x<S>(s, d)    the extended form with X (alu_addx, alu_subx)
//   K::address(a, s)    the flagless 32-bit sum or difference of the address-register forms
#pragma once

#include "cpu/alu.h"
#include "cpu/ea.h"

namespace addsub {

inline int reg_high() { return (cpu.code >> 9) & 7; }  // bits 11-9: Dn, An, Dx, Ax or the quick data
inline int reg_low() { return cpu.code & 7; }          // bits 2-0: the operand's register, Dy or Ay

// ADDQ and SUBQ carry 1 to 8 in bits 11-9, with 0 meaning 8.
inline uint32_t quick_data() { return (((cpu.code >> 9) - 1u) & 7u) + 1u; }

// OP <ea>,Dn
template <class K, class S> struct ToDn {
    template <int F> static void run()
    {
        int dn = reg_high();
        uint32_t s = ea_read<S, F>(reg_low());
        set_dreg<S>(dn, K::template op<S>(s, cpu.dreg(dn)));
    }
};

// OP Dy,Dx: the register-to-register row of OP <ea>,Dn.
template <class K, class S> inline void dn_dn()
{
    int dn = reg_high();
    set_dreg<S>(dn, K::template op<S>(cpu.dreg(reg_low()), cpu.dreg(dn)));
}

// OP Dn,<ea>: the destination is read and written back in place.
template <class K, class S> struct ToEa {
    template <int F> static void run()
    {
        int r = reg_low();
        uint32_t d = ea_modify<S, F>(r);
        ea_rewrite<S, F>(r, K::template op<S>(cpu.dreg(reg_high()), d));
    }
};

// OPA <ea>,An: a word source is sign-extended, the whole register changes, no flag does.
template <class K, class S> struct ToAn {
    template <int F> static void run()
    {
        int an = reg_high();
        uint32_t s = static_cast<uint32_t>(S::sext(ea_read<S, F>(reg_low())));
        cpu.set_areg(an, K::address(cpu.areg(an), s));
    }
};

// OPA Dn,An: the data-register row of OPA <ea>,An.
template <class K, class S> inline void an_dn()
{
    int an = reg_high();
    cpu.set_areg(an, K::address(cpu.areg(an), static_cast<uint32_t>(S::sext(cpu.dreg(reg_low())))));
}

// OPI #<data>,<ea>: the immediate words come before the destination's extension words.
template <class K, class S> struct Immediate {
    template <int F> static void run()
    {
        int r = reg_low();
        uint32_t s = ea_read<S, kImm>(0);
        uint32_t d = ea_modify<S, F>(r);
        ea_rewrite<S, F>(r, K::template op<S>(s, d));
    }
};

// OPQ #<data>,<ea>. To an address register the quick data acts on all 32 bits whatever the
// size, and no flag changes (that form normally has a row of its own, quick_an below).
template <class K, class S> struct Quick {
    template <int F> static void run()
    {
        int r = reg_low();
        if constexpr (F == kAn) {
            cpu.set_areg(r, K::address(cpu.areg(r), quick_data()));
        } else {
            uint32_t d = ea_modify<S, F>(r);
            ea_rewrite<S, F>(r, K::template op<S>(quick_data(), d));
        }
    }
};

// OPQ #<data>,An, word and long alike.
template <class K> inline void quick_an()
{
    int r = reg_low();
    cpu.set_areg(r, K::address(cpu.areg(r), quick_data()));
}

// OPQ #N,An with the data fixed at compile time (4, the size of a long or a pointer).
template <class K, uint32_t N> inline void quick_n_an()
{
    int r = reg_low();
    cpu.set_areg(r, K::address(cpu.areg(r), N));
}

// OPX Dy,Dx
template <class K, class S> inline void extend_r()
{
    int dx = reg_high();
    set_dreg<S>(dx, K::template op_x<S>(cpu.dreg(reg_low()), cpu.dreg(dx)));
}

// OPX -(Ay),-(Ax): the source is read first, then the destination is read and written back.
template <class K, class S> inline void extend_m()
{
    int ax = reg_high();
    uint32_t s = S::read(ea_address<S, kPreDec>(reg_low()));
    uint32_t d = ea_modify<S, kPreDec>(ax);
    ea_rewrite<S, kPreDec>(ax, K::template op_x<S>(s, d));
}

}  // namespace addsub
