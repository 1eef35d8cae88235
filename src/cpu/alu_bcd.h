// The algorithms of the decimal instructions ABCD, SBCD and NBCD, on two packed BCD digits.
//
// The 68000 works the way a hand calculation does: it adds or subtracts in binary, then
// corrects by 6 where the low digit went past 9 (or borrowed) and by 0x60 where the whole
// byte did. The manual leaves N and V undefined and says nothing of digits above 9; the
// rules below reproduce what the chip does, invalid digits included: N is bit 7 of the
// result, V is set when the correction turned bit 7 of the binary result from 0 to 1 (ABCD)
// or from 1 to 0 (SBCD, NBCD). Z is only ever cleared, so that a chain of decimal operations
// over a multi-byte number leaves Z set only when every byte came out 0.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// The flags common to the three: X = C, Z cleared on a non-zero result, N from bit 7.
inline uint32_t bcd_flags(int32_t r, bool c, bool v)
{
    uint32_t res = static_cast<uint32_t>(r) & 0xFF;
    cpu.set_cvx(c, v);
    // Z only ever cleared: a zero result keeps it, and N is then clear.
    cpu.set_nz_flags((res & 0x80) != 0, cpu.zero_flag() && res == 0);
    return res;
}

// ABCD: D + S + X in decimal.
inline uint32_t alu_abcd(uint32_t s, uint32_t d)
{
    uint32_t x = cpu.cvx.xflag != 0;
    int32_t bin = static_cast<int32_t>(s + d + x);
    int32_t r = bin;
    if ((s & 0xF) + (d & 0xF) + x > 9) r += 6;
    bool c = r > 0x9F;
    if (c) r += 0x60;
    return bcd_flags(r, c, (~bin & r & 0x80) != 0);
}

// SBCD: D - S - X in decimal. A borrow out of the low-digit correction also sets C.
inline uint32_t alu_sbcd(uint32_t s, uint32_t d)
{
    int32_t x = cpu.cvx.xflag != 0;
    int32_t bin = static_cast<int32_t>(d) - static_cast<int32_t>(s) - x;
    int32_t r = bin;
    if (static_cast<int32_t>(d & 0xF) - static_cast<int32_t>(s & 0xF) - x < 0) r -= 6;
    if (bin < 0) r -= 0x60;
    return bcd_flags(r, r < 0, (bin & ~r & 0x80) != 0);
}

// NBCD: 0 - D - X in decimal, the ten's complement (nine's complement when X is set).
inline uint32_t alu_nbcd(uint32_t d) { return alu_sbcd(d, 0); }
