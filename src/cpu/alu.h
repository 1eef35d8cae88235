// The algorithms of the arithmetic instructions: each computes a result and sets every flag
// its instruction kind defines, once for all operand sizes and all handlers of that kind.
//
// Operands may arrive with bits above the operand size still set (a whole data register for a
// byte add, say): only the low S::bits take part, so callers need not clip them first.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/size.h"

namespace alu_detail {

// Bit S::bits - 1 of v, as a flag.
template <class S> constexpr bool top(uint32_t v) { return (v >> (S::bits - 1)) & 1; }

// V of D + S and D - S from the compiler's overflow tests, which use the host's own flag.
template <class S> inline bool signed_add_overflows(uint32_t d, uint32_t s)
{
    typename S::I r;
    return __builtin_add_overflow(typename S::I(d), typename S::I(s), &r);
}
template <class S> inline bool signed_sub_overflows(uint32_t d, uint32_t s)
{
    typename S::I r;
    return __builtin_sub_overflow(typename S::I(d), typename S::I(s), &r);
}

// R = D + S (+ X when Extend) with C = X (the carry out of the top bit) and V. C is an
// unsigned comparison; V, that both operands have the same sign and the result the other one.
template <class S, bool Extend> inline uint32_t add_flags(uint32_t s, uint32_t d)
{
    using U = typename S::U;
    U us = U(s), ud = U(d);
    U r;
    if constexpr (!Extend) {
        r = U(ud + us);
        cpu.set_cvx(r < ud, signed_add_overflows<S>(ud, us));
    } else {
        uint64_t x = cpu.cvx.xflag ? 1 : 0;
        uint64_t wide = uint64_t(ud) + us + x;
        r = U(wide);
        cpu.set_cvx(wide > S::mask, top<S>(~(ud ^ us) & (ud ^ r)));
    }
    return r;
}

// R = D - S (- X when Extend) with C (the borrow into the top bit) and V, and X = C when SetX.
// V: the operands differ in sign and the result differs from D.
template <class S, bool Extend, bool SetX> inline uint32_t sub_flags(uint32_t s, uint32_t d)
{
    using U = typename S::U;
    U us = U(s), ud = U(d);
    U r;
    if constexpr (!Extend) {
        r = U(ud - us);
        cpu.set_cv_maybe_x<SetX>(ud < us, signed_sub_overflows<S>(ud, us));
    } else {
        uint64_t x = cpu.cvx.xflag ? 1 : 0;
        r = U(ud - us - x);
        cpu.set_cv_maybe_x<SetX>(uint64_t(ud) < uint64_t(us) + x, top<S>((ud ^ us) & (ud ^ r)));
    }
    return r;
}

}  // namespace alu_detail

// ADD, ADDI, ADDQ: R = D + S; X = C.
template <class S> inline uint32_t alu_add(uint32_t s, uint32_t d)
{
    uint32_t r = alu_detail::add_flags<S, false>(s, d);
    cpu.set_nz_result(S::sext(r));
    return r;
}

// ADDX: R = D + S + X; X = C. Z is only ever cleared, so that a multi-precision sum built from
// a chain of ADDX tests as zero only when every part of it is zero.
template <class S> inline uint32_t alu_addx(uint32_t s, uint32_t d)
{
    uint32_t r = alu_detail::add_flags<S, true>(s, d);
    cpu.set_nz_flags(alu_detail::top<S>(r), cpu.zero_flag() && r == 0);
    return r;
}

// SUB, SUBI, SUBQ: R = D - S; X = C.
template <class S> inline uint32_t alu_sub(uint32_t s, uint32_t d)
{
    uint32_t r = alu_detail::sub_flags<S, false, true>(s, d);
    cpu.set_nz_result(S::sext(r));
    return r;
}

// SUBX: R = D - S - X; X = C; Z only ever cleared, as for ADDX.
template <class S> inline uint32_t alu_subx(uint32_t s, uint32_t d)
{
    uint32_t r = alu_detail::sub_flags<S, true, true>(s, d);
    cpu.set_nz_flags(alu_detail::top<S>(r), cpu.zero_flag() && r == 0);
    return r;
}

// CMP, CMPA, CMPI, CMPM: the flags of D - S, X unchanged.
template <class S> inline void alu_cmp(uint32_t s, uint32_t d)
{
    cpu.set_nz_result(S::sext(alu_detail::sub_flags<S, false, false>(s, d)));
}

// NEG: R = 0 - D, a subtraction from zero. Its rules follow from those of SUB: C = X = (D is
// non-zero), V = (D is the most negative value, which is its own negation).
template <class S> inline uint32_t alu_neg(uint32_t d) { return alu_sub<S>(d, 0); }

// NEGX: R = 0 - D - X, a subtraction from zero with extend: C = X = Dm OR Rm, V = Dm AND Rm.
template <class S> inline uint32_t alu_negx(uint32_t d) { return alu_subx<S>(d, 0); }

// AND, OR, EOR, NOT, MOVE, TST: N and Z from the result, V and C cleared, X unchanged.
template <class S> inline uint32_t alu_logic(uint32_t r)
{
    r = clip<S>(r);
    set_nz<S>(r);
    cpu.set_cv(false, false);
    return r;
}

// MULU: 16 x 16 -> 32 bits unsigned; N and Z from the whole product, V and C cleared.
inline uint32_t alu_mulu(uint32_t s, uint32_t d)
{
    return alu_logic<Long>((s & 0xFFFF) * (d & 0xFFFF));
}

// MULS: 16 x 16 -> 32 bits signed. The product of two 16-bit values always fits 32 bits
// (-32768 squared is 2^30), so V is always cleared.
inline uint32_t alu_muls(uint32_t s, uint32_t d)
{
    int32_t p = static_cast<int32_t>(static_cast<int16_t>(s)) * static_cast<int16_t>(d);
    return alu_logic<Long>(static_cast<uint32_t>(p));
}

// DIVU and DIVS with a non-zero 16-bit divisor s and the 32-bit dividend d: the value Dn must
// receive. A quotient that does not fit 16 bits leaves Dn as it was, sets V and clears C; N
// and Z are left undefined by the manual, and the 68000 shows N set and Z clear, which is
// what is done here. Otherwise Dn = remainder:quotient, N and Z from the 16-bit quotient,
// V = C = 0.
namespace alu_detail {

inline uint32_t div_overflow(uint32_t d)
{
    cpu.set_cv(false, true);
    cpu.set_nz_flags(true, false);
    return d;
}

inline uint32_t div_result(uint32_t quotient, uint32_t remainder)
{
    cpu.set_nz_result(Word::sext(quotient));
    cpu.set_cv(false, false);
    return (remainder << 16) | (quotient & 0xFFFF);
}

}  // namespace alu_detail

inline uint32_t alu_divu(uint32_t s, uint32_t d)
{
    uint32_t divisor = s & 0xFFFF;
    uint32_t q = d / divisor;
    if (q > 0xFFFF) return alu_detail::div_overflow(d);
    return alu_detail::div_result(q, d % divisor);
}

// The quotient truncates toward zero and the remainder takes the sign of the dividend, which
// is what C++ division does. -2^31 / -1 is the one quotient a 32-bit host division cannot
// represent (it traps on x86); it overflows 16 bits anyway and is caught before dividing.
inline uint32_t alu_divs(uint32_t s, uint32_t d)
{
    int32_t divisor = static_cast<int16_t>(s);
    int32_t dividend = static_cast<int32_t>(d);
    if (divisor == -1 && dividend == INT32_MIN) return alu_detail::div_overflow(d);
    int32_t q = dividend / divisor;
    if (q < -32768 || q > 32767) return alu_detail::div_overflow(d);
    return alu_detail::div_result(static_cast<uint32_t>(q), static_cast<uint32_t>(dividend % divisor));
}
