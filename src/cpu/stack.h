// The active stack (A7): pushes and pulls of return addresses and frames.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/bus.h"

inline void push_long(uint32_t v)
{
    cpu.reg[15] -= 4;
    WriteLong(static_cast<uint32_t>(cpu.reg[15]), v);
}

inline uint32_t pop_long()
{
    uint32_t v = ReadLong(static_cast<uint32_t>(cpu.reg[15]));
    cpu.reg[15] += 4;
    return v;
}
