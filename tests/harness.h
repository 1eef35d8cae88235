// A small 68000 test machine: the real bus, table and execution loop over a flat 16 MB of RAM.
//
//   TestMachine m;                       // fresh: all RAM, zeroed, supervisor, SR = 0x2700
//   m.load(0x1000, {0x7005, 0xD281});    // MOVEQ #5,D0 ; ADD.L D1,D1
//   m.start(0x1000);
//   m.step(2);                           // two instructions, exceptions included
//   EXPECT_EQ(dreg(0), 5u);
//
// assemble() turns 68000 source into words with the cross assembler at test time, or returns
// an empty vector when the assembler is not installed (callers skip).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/bus.h"

class TestMachine {
public:
    TestMachine();

    void load(uint32_t addr, const std::vector<uint16_t>& words);
    void load_bytes(uint32_t addr, const std::vector<uint8_t>& bytes);
    void set_vector(int vector, uint32_t handler);
    void set_kind(uint32_t addr, uint32_t len, int kind);

    // pc = addr, supervisor mode with A7 = ssp.
    void start(uint32_t addr, uint32_t stack = 0x8000);
    // Runs n instructions one chunk each (ExecuteChunk(0)), exception processing included.
    void step(int n = 1);

    uint32_t pc_addr() const { return pc_address(); }
    uint16_t sr() const;
    void set_sr(uint16_t sr);
};

std::vector<uint16_t> assemble(const std::string& source);
bool have_assembler();
