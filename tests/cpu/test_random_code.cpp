// Random opcodes, extension words, registers and status registers, over a map with every page
// kind. Whatever the code does, the interpreter must not crash, and in the sanitizer build it
// must not touch host memory outside the emulated space; the program counter always stays in it.
#include <gtest/gtest.h>

#include <random>

#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "harness.h"

namespace {

TEST(RandomCode, NeverLeavesTheEmulatedSpace)
{
    TestMachine m;
    // ROM, I/O, a screen and unmapped pages among the RAM, as on a QL.
    m.set_kind(0, 0x18000, kPageRom);
    m.set_kind(0x18000, 0x1000, kPageIO);
    qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};
    vm_setscreen();
    m.set_kind(0x20000, 0x8000, kPageScreen);
    m.set_kind(0x400000, kSpaceSize - 0x400000, kPageUnmapped);

    std::mt19937 rng(20261220);
    auto r32 = [&] { return static_cast<uint32_t>(rng()); };
    for (int round = 0; round < 40000; ++round) {
        // Vectors anywhere, odd ones too: exceptions then halt or run random code.
        for (int v = 0; v < 64; ++v) poke_l(static_cast<uint32_t>(v) * 4, r32() & 0xFFFFFF);
        uint32_t at = (r32() & 0xFFFFFE);
        for (int i = 0; i < 16; ++i) poke_w(at + 2 * static_cast<uint32_t>(i), r32() & 0xFFFF);
        for (auto& r : cpu.reg) r = static_cast<int32_t>(r32());
        cpu.usp = static_cast<int32_t>(r32());
        cpu.ssp = static_cast<int32_t>(r32());
        m.set_sr(static_cast<uint16_t>(r32() & 0xA71F));
        cpu.stopped = cpu.doTrace = 0;
        cpu.exception = 0;
        cpu.pendingInterrupt = static_cast<int8_t>((r32() & 7) == 0 ? 2 : 0);
        cpu.pc = host_pc(at);
        for (int step = 0; step < 4; ++step) {
            ExecuteChunk(static_cast<int>(r32() % 8));
            ASSERT_LT(pc_address(), kSpaceSize + kImageMargin) << "round " << round;
        }
    }
}

}  // namespace
