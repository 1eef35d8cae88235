// The algorithms of the shift and rotate instructions: one function per kind, for every
// operand size and every count source (an immediate 1 to 8, a register count 0 to 63, the
// single-bit memory forms).
//
// Each takes the operand (already cut to its size) and the count and returns the result,
// setting the flags as the 68000 does: N and Z from the result, V cleared except by ASL,
// X = C = the last bit shifted out for the shifts and the rotates through X. A count of 0
// leaves the operand and X alone and clears C (except ROXL and ROXR, which copy X into C).
// Counts at or beyond the operand size are legal for register counts and behave as if the
// bits were shifted out one at a time.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/size.h"

// The common tail: N and Z from the result, C = c (and X = c when SetX), V cleared.
template <class S, bool SetX> inline uint32_t shift_result(uint32_t r, bool c)
{
    set_nz<S>(r);
    cpu.set_cv_maybe_x<SetX>(c, false);
    return r;
}

// LSL: zeros come in at the bottom.
template <class S> inline uint32_t alu_lsl(uint32_t v, unsigned k)
{
    if (k == 0) return shift_result<S, false>(v, false);
    // Up to n + 1 places in 64 bits: bit n of the shifted value is the last bit out.
    uint64_t wide = static_cast<uint64_t>(v) << (k <= S::bits ? k : S::bits + 1);
    return shift_result<S, true>(clip<S>(static_cast<uint32_t>(wide)), (wide >> S::bits) & 1);
}

// LSR: zeros come in at the top.
template <class S> inline uint32_t alu_lsr(uint32_t v, unsigned k)
{
    if (k == 0) return shift_result<S, false>(v, false);
    if (k > S::bits) return shift_result<S, true>(0, false);
    return shift_result<S, true>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> k), (v >> (k - 1)) & 1);
}

// ASR: copies of the sign bit come in at the top, so every count from n on leaves all sign
// bits, and the sign bit is also the last bit out.
template <class S> inline uint32_t alu_asr(uint32_t v, unsigned k)
{
    if (k == 0) return shift_result<S, false>(v, false);
    int32_t sv = S::sext(v);
    unsigned kk = k < S::bits ? k : S::bits;
    return shift_result<S, true>(clip<S>(static_cast<uint32_t>(static_cast<int64_t>(sv) >> kk)),
                                 (static_cast<int64_t>(sv) >> (kk - 1)) & 1);
}

// ASL: the result of LSL; V is set when the sign bit changed at any moment, that is when the
// top k + 1 bits of the operand are not all equal (for k of n or more: when it was non-zero).
template <class S> inline uint32_t alu_asl(uint32_t v, unsigned k)
{
    uint32_t r = alu_lsl<S>(v, k);
    if (k == 0) return r;
    if (k < S::bits) {
        uint32_t top = clip<S>(~0u << (S::bits - 1 - k));
        uint32_t t = v & top;
        cpu.cvx.overflow = t != 0 && t != top;
    } else {
        cpu.cvx.overflow = v != 0;
    }
    return r;
}

// ROL: C = the last bit out of the top, which is also the new bottom bit; X unchanged.
template <class S> inline uint32_t alu_rol(uint32_t v, unsigned k)
{
    if (k == 0) return shift_result<S, false>(v, false);
    unsigned m = k & (S::bits - 1);
    uint32_t r = m ? clip<S>((v << m) | (v >> (S::bits - m))) : v;
    return shift_result<S, false>(r, r & 1);
}

// ROR: C = the last bit out of the bottom, which is also the new top bit; X unchanged.
template <class S> inline uint32_t alu_ror(uint32_t v, unsigned k)
{
    if (k == 0) return shift_result<S, false>(v, false);
    unsigned m = k & (S::bits - 1);
    uint32_t r = m ? clip<S>((v >> m) | (v << (S::bits - m))) : v;
    return shift_result<S, false>(r, msb_of<S>(r));
}

// ROXL and ROXR rotate the n + 1 bits of X and the operand together (X above the top bit), so
// the count is taken modulo n + 1; a count that comes to 0 leaves both alone and C = X.
template <class S> constexpr uint64_t kExtendedMask = (uint64_t{1} << (S::bits + 1)) - 1;

template <class S> inline uint32_t rotate_extended_result(uint64_t w)
{
    return shift_result<S, true>(clip<S>(static_cast<uint32_t>(w)), (w >> S::bits) & 1);
}

template <class S> inline uint32_t alu_roxl(uint32_t v, unsigned k)
{
    unsigned m = k % (S::bits + 1);
    uint64_t w = (static_cast<uint64_t>(cpu.cvx.xflag != 0) << S::bits) | v;
    if (m) w = ((w << m) | (w >> (S::bits + 1 - m))) & kExtendedMask<S>;
    return rotate_extended_result<S>(w);
}

template <class S> inline uint32_t alu_roxr(uint32_t v, unsigned k)
{
    unsigned m = k % (S::bits + 1);
    uint64_t w = (static_cast<uint64_t>(cpu.cvx.xflag != 0) << S::bits) | v;
    if (m) w = ((w >> m) | (w << (S::bits + 1 - m))) & kExtendedMask<S>;
    return rotate_extended_result<S>(w);
}
