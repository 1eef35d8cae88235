// The condition codes as the interpreter holds them: every CCR value written with MOVE to CCR
// must read back unchanged with MOVE from SR and give the manual's sixteen conditions, and the
// flag bytes must hold exactly 0 or 1 whatever instruction set them.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/exceptions.h"
#include "harness.h"

namespace {

constexpr uint32_t kCode = 0x1000;
constexpr uint16_t MOVE_TO_CCR = 0x44FC, MOVE_FROM_SR_D7 = 0x40C7, MOVE_FROM_SR_ABS = 0x40F8;

// The condition cc for the flags in ccr, from the manual's table.
bool condition(int cc, unsigned ccr)
{
    const bool c = ccr & 1, v = ccr & 2, z = ccr & 4, n = ccr & 8;
    switch (cc) {
    case 0: return true;
    case 1: return false;
    case 2: return !c && !z;
    case 3: return c || z;
    case 4: return !c;
    case 5: return c;
    case 6: return !z;
    case 7: return z;
    case 8: return !v;
    case 9: return v;
    case 10: return !n;
    case 11: return n;
    case 12: return n == v;
    case 13: return n != v;
    case 14: return !z && n == v;
    default: return z || n != v;
    }
}

uint8_t byte_of(const Flag& f)
{
    uint8_t b;
    std::memcpy(&b, &f, 1);
    return b;
}

TEST(FlagBytes, EveryCcrValueReadsBackAndGivesEveryCondition)
{
    for (unsigned ccr = 0; ccr < 32; ++ccr) {
        TestMachine m;
        // MOVE #ccr,CCR (the three unused bits set too); Scc D<cc> for conditions 0-7; MOVE SR,$3000;
        // then the same for conditions 8-15.
        std::vector<uint16_t> prog = {MOVE_TO_CCR, static_cast<uint16_t>(ccr | 0xE0)};
        for (int cc = 0; cc < 8; ++cc) prog.push_back(static_cast<uint16_t>(0x50C0 | cc << 8 | cc));
        prog.push_back(MOVE_FROM_SR_ABS);
        prog.push_back(0x3000);
        m.load(kCode, prog);
        m.start(kCode);
        m.step(10);
        EXPECT_EQ(peek_w(0x3000), 0x2700 | ccr) << "CCR " << ccr;
        for (int cc = 0; cc < 8; ++cc)
            EXPECT_EQ(cpu.dreg(cc) & 0xFF, condition(cc, ccr) ? 0xFFu : 0u) << "CCR " << ccr << " cc " << cc;
        for (const Flag* f : {&cpu.cvx.carry, &cpu.cvx.overflow, &cpu.cvx.xflag}) EXPECT_LE(byte_of(*f), 1) << "CCR " << ccr;

        std::vector<uint16_t> high = {MOVE_TO_CCR, static_cast<uint16_t>(ccr)};
        for (int cc = 8; cc < 16; ++cc) high.push_back(static_cast<uint16_t>(0x50C0 | cc << 8 | (cc - 8)));
        m.load(kCode, high);
        m.start(kCode);
        m.step(9);
        for (int cc = 8; cc < 16; ++cc)
            EXPECT_EQ(cpu.dreg(cc - 8) & 0xFF, condition(cc, ccr) ? 0xFFu : 0u) << "CCR " << ccr << " cc " << cc;
    }
}

// Arithmetic that sets C, V and X from the host's own flags stores them as 0 or 1.
struct ArithCase {
    const char* name;
    uint16_t opcode;  // operates on D1 and D0
    uint32_t d0, d1;
    unsigned ccr;  // X N Z V C after it
};

class FlagsFromArithmetic : public ::testing::TestWithParam<ArithCase> {};

TEST_P(FlagsFromArithmetic, AreSetAsTheManualSaysAndStoredAsOneOrZero)
{
    const ArithCase& k = GetParam();
    TestMachine m;
    m.load(kCode, {MOVE_TO_CCR, 0x0000, k.opcode, MOVE_FROM_SR_D7});
    m.start(kCode);
    cpu.reg[0] = static_cast<int32_t>(k.d0);
    cpu.reg[1] = static_cast<int32_t>(k.d1);
    m.step(3);
    EXPECT_EQ(cpu.dreg(7) & 0x1F, k.ccr);
    for (const Flag* f : {&cpu.cvx.carry, &cpu.cvx.overflow, &cpu.cvx.xflag}) EXPECT_LE(byte_of(*f), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagsFromArithmetic,
    ::testing::Values(ArithCase{"CmpLBorrow", 0xB081, 1, 2, 0x09},          // CMP.L D1,D0: 1-2
                      ArithCase{"CmpLOverflow", 0xB081, 0x80000000, 1, 0x02},  // most negative - 1
                      ArithCase{"CmpBEqual", 0xB001, 0x1234, 0x34, 0x04},      // CMP.B D1,D0
                      ArithCase{"AddLCarry", 0xD081, 0xFFFFFFFF, 1, 0x15},     // ADD.L D1,D0
                      ArithCase{"AddWOverflow", 0xD041, 0x7FFF, 1, 0x0A},      // ADD.W D1,D0
                      ArithCase{"SubBBorrow", 0x9001, 0, 1, 0x19},             // SUB.B D1,D0
                      ArithCase{"NegLZero", 0x4480, 0, 0, 0x04}),              // NEG.L D0
    [](const ::testing::TestParamInfo<ArithCase>& p) { return std::string(p.param.name); });

}  // namespace
