// Shifts, rotates, bit operations and TAS at their edges, through the real execution loop:
// counts of 0 and beyond the operand size, the rotates through X, the specialised shift rows
// against the general ones, bit numbers past the operand, ROM and screen pages, and the
// encodings that decode as illegal or run on a register.
#include <gtest/gtest.h>

#include "cpu/exceptions.h"
#include "cpu/bus.h"
#include "harness.h"

namespace {

constexpr uint32_t kCode = 0x1000, kData = 0x3000, kIllegalHandler = 0x2000;
constexpr uint16_t kSupervisor = 0x2700;
// Condition-code bits as they sit in the status register.
constexpr uint8_t X = 0x10, N = 0x08, Z = 0x04, V = 0x02, C = 0x01;

uint8_t ccr() { return static_cast<uint8_t>(GetSR() & 0x1F); }

// One instruction at kCode on D0 (operand) and D1 (count or bit number), A0 = kData.
struct OneInstruction {
    TestMachine m;
    void operator()(std::vector<uint16_t> words, uint32_t d0, uint32_t d1, uint8_t ccr_in)
    {
        m.set_vector(4, kIllegalHandler);
        m.load(kCode, words);
        m.start(kCode);
        m.set_sr(kSupervisor | ccr_in);
        cpu.reg[0] = static_cast<int32_t>(d0);
        cpu.reg[1] = static_cast<int32_t>(d1);
        cpu.reg[8] = static_cast<int32_t>(kData);
        m.step();
    }
};

struct ShiftCase {
    const char* what;
    uint16_t op;
    uint32_t d0, d1;
    uint8_t ccr_in;
    uint32_t want_d0;
    uint8_t want_ccr;
};

std::ostream& operator<<(std::ostream& os, const ShiftCase& c) { return os << c.what; }

class ShiftEdges : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftEdges, ResultAndFlags)
{
    const ShiftCase& c = GetParam();
    OneInstruction run;
    run({c.op}, c.d0, c.d1, c.ccr_in);
    EXPECT_EQ(cpu.dreg(0), c.want_d0);
    EXPECT_EQ(ccr(), c.want_ccr);
    EXPECT_EQ(pc_address(), kCode + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ShiftEdges,
    ::testing::Values(
        // LSL.W #8,D0: a count field of 0 means 8; the upper word is kept.
        ShiftCase{"lsl_w_8", 0xE148, 0x12345678, 0, X | N | Z | V | C, 0x12347800, 0},
        ShiftCase{"asl_b_1_sets_v", 0xE300, 0x40, 0, 0, 0x80, N | V},
        // ASL.B D1,D0 by exactly the size: the result is 0, the last bit out is bit 0.
        ShiftCase{"asl_b_by_8", 0xE320, 0x01, 8, 0, 0, X | Z | V | C},
        ShiftCase{"asl_l_by_33", 0xE3A0, 0x00000001, 33, X | C, 0, Z | V},
        // ASR past the size keeps shifting copies of the sign bit out: X = C = 1.
        ShiftCase{"asr_l_by_40", 0xE2A0, 0x80000000, 40, 0, 0xFFFFFFFF, X | N | C},
        ShiftCase{"lsr_l_by_32", 0xE2A8, 0x80000001, 32, 0, 0, X | Z | C},
        ShiftCase{"lsr_l_by_33", 0xE2A8, 0x80000001, 33, X | C, 0, Z},
        ShiftCase{"lsr_b_keeps_upper_bits", 0xE228, 0x123456F1, 4, 0, 0x1234560F, 0},
        // A count register of 64 is a count of 0: C cleared, X kept, N and Z from the operand.
        ShiftCase{"lsl_l_by_64", 0xE3A8, 0x80000000, 64, X | V | C, 0x80000000, X | N},
        ShiftCase{"rol_b_by_8", 0xE338, 0x81, 8, X, 0x81, X | N | C},
        // ROXR.B #8: a rotation by 8 of the nine bits X:byte, i.e. ROXL by 1.
        ShiftCase{"roxr_b_8", 0xE010, 0x01, 0, X, 0x03, 0},
        ShiftCase{"roxl_w_by_17", 0xE370, 0x8001, 17, X, 0x8001, X | N | C},
        // With a count of 0 the 68000 copies X into C.
        ShiftCase{"roxr_l_by_0", 0xE2B0, 0x1234, 0, X, 0x1234, X | C},
        ShiftCase{"roxl_b_by_0_x_clear", 0xE330, 0x00, 0, C, 0x00, Z}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// LSR and LSL by 1 and LSL.L by 2 have rows of their own; they must agree with the general
// register-count handler given the same count.
struct FastRow {
    uint16_t fast, general;
    uint32_t count;
};

TEST(ShiftFastPaths, MatchTheGeneralHandler)
{
    const FastRow rows[] = {
        {0xE208, 0xE228, 1}, {0xE308, 0xE328, 1},  // LSR.B, LSL.B #1,D0
        {0xE248, 0xE268, 1}, {0xE348, 0xE368, 1},  // LSR.W, LSL.W
        {0xE288, 0xE2A8, 1}, {0xE388, 0xE3A8, 1},  // LSR.L, LSL.L
        {0xE588, 0xE3A8, 2},                       // LSL.L #2,D0
    };
    const uint32_t values[] = {0,          1,          0x7F,       0x80,       0xFF,       0x7FFF, 0x8000,
                               0xFFFF,     0x40000000, 0x80000001, 0xC0000000, 0xFFFFFFFF, 0xA5A5A55A};
    OneInstruction run;
    for (const FastRow& row : rows) {
        for (uint32_t v : values) {
            for (uint8_t ccr_in : {uint8_t{0}, uint8_t{X | N | Z | V | C}}) {
                run({row.fast}, v, 0, ccr_in);
                uint32_t fast_d0 = cpu.dreg(0);
                uint8_t fast_ccr = ccr();
                run({row.general}, v, row.count, ccr_in);
                SCOPED_TRACE(::testing::Message() << std::hex << "opcode " << row.fast << " on " << v);
                EXPECT_EQ(fast_d0, cpu.dreg(0));
                EXPECT_EQ(fast_ccr, ccr());
            }
        }
    }
}

// Bit numbers beyond the operand wrap: modulo 32 on a data register, modulo 8 on memory. Only Z
// changes; the other flags were all set before.
struct BitCase {
    const char* what;
    std::vector<uint16_t> words;
    uint32_t d0, d1;
    uint8_t byte_in;  // at kData, addressed by A0
    uint32_t want_d0;
    uint8_t want_byte;
    bool want_z;
};

std::ostream& operator<<(std::ostream& os, const BitCase& c) { return os << c.what; }

class BitEdges : public ::testing::TestWithParam<BitCase> {};

TEST_P(BitEdges, OnlyZChanges)
{
    const BitCase& c = GetParam();
    OneInstruction run;
    poke_b(kData, c.byte_in);
    run(c.words, c.d0, c.d1, X | N | V | C);
    EXPECT_EQ(cpu.dreg(0), c.want_d0);
    EXPECT_EQ(peek_b(kData), c.want_byte);
    EXPECT_EQ(ccr(), (X | N | V | C) | (c.want_z ? Z : 0));
    EXPECT_EQ(pc_address(), kCode + 2 * c.words.size());
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, BitEdges,
    ::testing::Values(BitCase{"btst_33_d0", {0x0800, 0x0021}, 0x00000002, 0, 0, 0x00000002, 0, false},
                      BitCase{"btst_9_mem", {0x0810, 0x0009}, 0, 0, 0xFD, 0, 0xFD, true},
                      BitCase{"bset_d1_35_d0", {0x03C0}, 0x00000000, 35, 0, 0x00000008, 0, true},
                      BitCase{"bclr_d1_15_mem", {0x0390}, 0, 15, 0x81, 0, 0x01, false},
                      BitCase{"bchg_0_mem", {0x0850, 0x0000}, 0, 0, 0x01, 0, 0x00, false},
                      // BTST D1,#imm tests a bit of the immediate byte.
                      BitCase{"btst_d1_imm", {0x033C, 0x0004}, 0, 2, 0, 0, 0, false}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// TAS and BSET are read-modify-writes: on ROM the flags come from the byte but the byte stays.
TEST(TasBsetPages, TasAndBsetLeaveRomUnchanged)
{
    struct {
        std::vector<uint16_t> words;
        uint8_t want_ccr;
    } cases[] = {
        {{0x4AD0}, X | Z},                     // TAS (A0): N and Z from the byte, V, C cleared
        {{0x08D0, 0x0007}, X | N | Z | V | C},  // BSET #7,(A0): only Z, from bit 7
    };
    for (const auto& c : cases) {
        OneInstruction run;
        run.m.set_kind(kData & ~0xFFFu, 0x1000, kPageRom);
        poke_b(kData, 0x00);
        run(c.words, 0, 0, X | N | V | C);
        SCOPED_TRACE(::testing::Message() << std::hex << "opcode " << c.words[0]);
        EXPECT_EQ(peek_b(kData), 0x00);
        EXPECT_EQ(ccr(), c.want_ccr);
    }
}

TEST(TasBsetPages, TasMarksACleanScreenPage)
{
    OneInstruction run;
    qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};
    vm_setscreen();
    for (int i = 0; i < screen_changes.sct_size; ++i) screen_changes.scrModTable[i] = 0;  // as after a refresh
    run.m.set_kind(0x20000, 0x8000, kPageScreen);
    run.m.set_vector(4, kIllegalHandler);
    run.m.load(kCode, {0x4AD0});  // TAS (A0)
    run.m.start(kCode);
    cpu.reg[8] = 0x21004;
    run.m.step();
    EXPECT_EQ(peek_b(0x21004), 0x80);
    EXPECT_EQ(ccr(), Z);
    EXPECT_EQ(screen_changes.scrModTable[1], 1);
    EXPECT_EQ(page_kind(0x21000), kPageRam);  // marked: later writes go straight to the image
    EXPECT_EQ(screen_changes.scrModTable[0], 0);
    EXPECT_EQ(page_kind(0x20000), kPageScreen);
}

// Encodings outside the 68000's operand rules decode as illegal (the frame holds the opcode's
// address); the reserved register-destination forms of OR and AND run on that register.
struct DecodeCase {
    const char* what;
    std::vector<uint16_t> words;
    bool illegal;
    uint32_t want_d0;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.what; }

class LogicShiftBitForms : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LogicShiftBitForms, IllegalOrRunOnTheRegister)
{
    const DecodeCase& c = GetParam();
    OneInstruction run;
    run(c.words, 0x0000F0F0, 0x12340FF0, 0);
    if (c.illegal) {
        EXPECT_EQ(pc_address(), kIllegalHandler);
        EXPECT_EQ(peek_l(static_cast<uint32_t>(cpu.reg[15]) + 2), kCode);
    } else {
        EXPECT_EQ(pc_address(), kCode + 2 * c.words.size());
    }
    EXPECT_EQ(cpu.dreg(0), c.want_d0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LogicShiftBitForms,
    ::testing::Values(DecodeCase{"btst_imm_imm", {0x083C, 0x0001, 0x00FF}, true, 0x0000F0F0},
                      DecodeCase{"eori_l_imm_imm", {0x0ABC, 0x0000, 0x0001}, true, 0x0000F0F0},
                      DecodeCase{"and_w_a0_d0", {0xC048}, true, 0x0000F0F0},
                      DecodeCase{"asr_m_d0", {0xE0C0}, true, 0x0000F0F0},
                      DecodeCase{"or_w_d1_d0_reserved", {0x8340}, false, 0x0000FFF0},
                      DecodeCase{"and_l_d1_d0_reserved", {0xC380}, false, 0x000000F0}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

}  // namespace
