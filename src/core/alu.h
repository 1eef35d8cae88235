// The algorithms of the arithmetic instructions: each computes a result and sets every flag
// its instruction kind defines, once for all operand sizes and all handlers of that kind.
#pragma once

#include <cstdint>

#include "core/cpu.h"
#include "core/size.h"

// ADD, ADDI, ADDQ: R = D + S; X = C.
template <class S> inline uint32_t alu_add(uint32_t s, uint32_t d)
{
    uint32_t r = clip<S>(d + s);
    bool sm = msb_of<S>(s), dm = msb_of<S>(d), rm = msb_of<S>(r);
    carry = xflag = (sm && dm) || (!rm && (sm || dm));
    overflow = (sm && dm && !rm) || (!sm && !dm && rm);
    negative = rm;
    zero = r == 0;
    return r;
}

// SUB, SUBI, SUBQ: R = D - S; X = C.
template <class S> inline uint32_t alu_sub(uint32_t s, uint32_t d)
{
    uint32_t r = clip<S>(d - s);
    bool sm = msb_of<S>(s), dm = msb_of<S>(d), rm = msb_of<S>(r);
    carry = xflag = (sm && !dm) || (rm && !dm) || (sm && rm);
    overflow = (!sm && dm && !rm) || (sm && !dm && rm);
    negative = rm;
    zero = r == 0;
    return r;
}

// CMP, CMPA, CMPI, CMPM: the flags of D - S, X unchanged.
template <class S> inline void alu_cmp(uint32_t s, uint32_t d)
{
    uint32_t r = clip<S>(d - s);
    bool sm = msb_of<S>(s), dm = msb_of<S>(d), rm = msb_of<S>(r);
    carry = (sm && !dm) || (rm && !dm) || (sm && rm);
    overflow = (!sm && dm && !rm) || (sm && !dm && rm);
    negative = rm;
    zero = r == 0;
}

// AND, OR, EOR, NOT, MOVE, TST: N and Z from the result, V and C cleared, X unchanged.
template <class S> inline uint32_t alu_logic(uint32_t r)
{
    r = clip<S>(r);
    set_nz<S>(r);
    overflow = 0;
    carry = 0;
    return r;
}
