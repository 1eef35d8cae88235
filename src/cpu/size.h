// Operand sizes of the 68000, as types that instruction templates are written over.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/bus.h"

struct Byte {
    using U = uint8_t;  // the operand as an unsigned and as a signed host integer
    using I = int8_t;
    static constexpr int bits = 8;
    static constexpr int bytes = 1;
    static constexpr uint32_t mask = 0xFF;
    static constexpr uint32_t msb = 0x80;
    static uint32_t read(uint32_t a) { return ReadByte(a); }
    static void write(uint32_t a, uint32_t v) { WriteByte(a, v); }
    static uint32_t load(const uint8_t* p) { return *p; }
    static void store(uint8_t* p, uint32_t v) { *p = static_cast<uint8_t>(v); }
    static int32_t sext(uint32_t v) { return static_cast<int8_t>(v); }
};

struct Word {
    using U = uint16_t;  // the operand as an unsigned and as a signed host integer
    using I = int16_t;
    static constexpr int bits = 16;
    static constexpr int bytes = 2;
    static constexpr uint32_t mask = 0xFFFF;
    static constexpr uint32_t msb = 0x8000;
    static uint32_t read(uint32_t a) { return ReadWord(a); }
    static void write(uint32_t a, uint32_t v) { WriteWord(a, v); }
    static uint32_t load(const uint8_t* p) { return load_be16(p); }
    static void store(uint8_t* p, uint32_t v) { store_be16(p, v); }
    static int32_t sext(uint32_t v) { return static_cast<int16_t>(v); }
};

struct Long {
    using U = uint32_t;  // the operand as an unsigned and as a signed host integer
    using I = int32_t;
    static constexpr int bits = 32;
    static constexpr int bytes = 4;
    static constexpr uint32_t mask = 0xFFFFFFFF;
    static constexpr uint32_t msb = 0x80000000;
    static uint32_t read(uint32_t a) { return ReadLong(a); }
    static void write(uint32_t a, uint32_t v) { WriteLong(a, v); }
    static uint32_t load(const uint8_t* p) { return load_be32(p); }
    static void store(uint8_t* p, uint32_t v) { store_be32(p, v); }
    static int32_t sext(uint32_t v) { return static_cast<int32_t>(v); }
};

template <class S> constexpr uint32_t clip(uint32_t v) { return v & S::mask; }
template <class S> constexpr bool msb_of(uint32_t v) { return (v & S::msb) != 0; }

// A data register receives byte and word results in its low bits only.
template <class S> inline void set_dreg(int r, uint32_t v)
{
    if constexpr (S::bits == 32)
        cpu.reg[r] = static_cast<int32_t>(v);
    else
        cpu.reg[r] = static_cast<int32_t>((cpu.dreg(r) & ~S::mask) | (v & S::mask));
}

// N and Z from a result of size S: the flag rule shared by moves, logic and tests.
template <class S> inline void set_nz(uint32_t v)
{
    cpu.set_nz_result(S::sext(v));
}
