// Every addressing mode, and the read-modify-write path on each page kind.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs single 68000 instructions on a TestMachine and checks that operands are fetched, stepped
// and written back where the addressing mode puts them. Two tables drive the operand reads and the
// byte steps of A7, and a fixture with ROM and screen regions drives the read-modify-write cases.
// The machine is built first; code, memory and the global cpu registers are then set, the code is
// stepped and the result compared. Address registers start at cpu.reg[8].
constexpr uint32_t kCode = 0x1000;

struct ModeCase {
    const char* what;
    std::vector<uint16_t> code;  // the instruction under test
    uint32_t a0, d1;             // A0 and D1 before
    uint32_t data_at;            // a long stored here before
    uint32_t want_d0;            // D0 after
    uint32_t want_a0;            // A0 after
};

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, ReadTheOperandTheModeNames)
{
    const ModeCase& c = GetParam();
    TestMachine m;
    m.load(kCode, c.code);
    poke_l(c.data_at, 0x11223344);
    // D0 starts as a pattern so that the width of the write shows: move.b must keep the upper
    // three bytes, as in 0x55555511, and move.w the upper word.
    cpu.reg[0] = 0x55555555;
    cpu.reg[8] = static_cast<int32_t>(c.a0);
    cpu.reg[1] = static_cast<int32_t>(c.d1);
    m.start(kCode);
    m.step();
    EXPECT_EQ(cpu.dreg(0), c.want_d0) << c.what;
    EXPECT_EQ(cpu.areg(0), c.want_a0) << c.what;
}

// In the long-index row A0 is 0xFFFE3003: adding 0x1FFFF wraps to 0x3002, and the displacement -2
// gives 0x3000. PC-relative rows count from the extension word at kCode + 2, so 6(pc) reads
// 0x1008. The immediate rows still store a long at 0x3000, which must not turn up in D0.
INSTANTIATE_TEST_SUITE_P(
    Table, Modes,
    ::testing::Values(
        ModeCase{"move.l (a0),d0", {0x2010}, 0x3000, 0, 0x3000, 0x11223344, 0x3000},
        ModeCase{"move.b (a0)+,d0", {0x1018}, 0x3000, 0, 0x3000, 0x55555511, 0x3001},
        ModeCase{"move.w -(a0),d0", {0x3020}, 0x3004, 0, 0x3000, 0x55553344, 0x3002},
        ModeCase{"move.l 8(a0),d0", {0x2028, 0x0008}, 0x2FF8, 0, 0x3000, 0x11223344, 0x2FF8},
        ModeCase{"move.l -8(a0),d0", {0x2028, 0xFFF8}, 0x3008, 0, 0x3000, 0x11223344, 0x3008},
        // d8(A0,D1.W): D1 = 0x0001FFFF is the index -1 as a word ...
        ModeCase{"move.l 1(a0,d1.w),d0", {0x2030, 0x1001}, 0x3000, 0x0001FFFF, 0x3000, 0x11223344, 0x3000},
        // ... and 0x1FFFF as a long.
        ModeCase{"move.l -2(a0,d1.l),d0", {0x2030, 0x18FE}, 0x3000u - 0x1FFFFu + 2u, 0x0001FFFF, 0x3000,
                 0x11223344, 0x3000u - 0x1FFFFu + 2u},
        ModeCase{"move.l $3000.w,d0", {0x2038, 0x3000}, 0, 0, 0x3000, 0x11223344, 0},
        ModeCase{"move.l $fff000.w,d0 (sign-extended)", {0x2038, 0xF000}, 0, 0, 0xFFF000, 0x11223344, 0},
        ModeCase{"move.l $123456.l,d0", {0x2039, 0x0012, 0x3456}, 0, 0, 0x123456, 0x11223344, 0},
        ModeCase{"move.l 6(pc),d0", {0x203A, 0x0006}, 0, 0, kCode + 2 + 6, 0x11223344, 0},
        ModeCase{"move.l 4(pc,a0.w),d0", {0x203B, 0x8004}, 0x10, 0, kCode + 2 + 4 + 0x10, 0x11223344, 0x10},
        ModeCase{"move.l #imm,d0", {0x203C, 0xCAFE, 0xF00D}, 0, 0, 0x3000, 0xCAFEF00D, 0},
        ModeCase{"move.b #imm,d0 (low byte of the word)", {0x103C, 0x12AB}, 0, 0, 0x3000, 0x555555AB, 0},
        ModeCase{"movea.l a0,a0 via move.l a0,d0", {0x2008}, 0x89ABCDEF, 0, 0x3000, 0x89ABCDEF, 0x89ABCDEF}));

struct StackCase {
    const char* what;
    uint16_t opcode;
    uint32_t want_sp;
};

class ByteStack : public ::testing::TestWithParam<StackCase> {};

TEST_P(ByteStack, KeepsA7Even)
{
    const StackCase& c = GetParam();
    TestMachine m;
    m.load(kCode, {c.opcode});
    m.start(kCode, 0x4000);
    cpu.reg[0] = 0x7F;
    m.step();
    // A byte push or pop moves A7 by two, from 0x4000 to 0x3FFE or 0x4002, which keeps later word
    // and long accesses aligned. The A6 row must leave A7 alone.
    EXPECT_EQ(cpu.areg(7), c.want_sp) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, ByteStack,
                         ::testing::Values(StackCase{"move.b d0,-(a7)", 0x1F00, 0x3FFE},
                                           StackCase{"move.b (a7)+,d0", 0x101F, 0x4002},
                                           StackCase{"move.b d0,-(a6) steps by one", 0x1D00, 0x4000}));

TEST(ByteStack, PushedByteLandsAtTheNewA7)
{
    TestMachine m;
    m.load(kCode, {0x1F00});  // move.b d0,-(a7)
    m.start(kCode, 0x4000);
    cpu.reg[0] = 0xA5;
    m.step();
    EXPECT_EQ(peek_b(0x3FFE), 0xA5);
    // The upper byte of the two-byte step is padding and is not written.
    EXPECT_EQ(peek_b(0x3FFF), 0x00);
}

// ADDQ.B #1,(A0), NOT.W (A0) and friends: the operand is read once and written back to the
// same place, with the page kind deciding what the write does.
class ReadModifyWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.set_kind(0, 0x18000, kPageRom);
        qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};
        vm_setscreen();
        // The change table is global and outlives a test, so old marks are cleared before the
        // instruction under test can set one.
        for (int i = 0; i < screen_changes.sct_size; ++i) screen_changes.scrModTable[i] = 0;
        m.set_kind(0x20000, 0x8000, kPageScreen);
        m.load(kCode + 0x30000, {0x5210, 0x4650});  // addq.b #1,(a0) ; not.w (a0)
        m.start(kCode + 0x30000);
    }
    TestMachine m;
};

TEST_F(ReadModifyWrite, OnRam)
{
    cpu.reg[8] = 0x38000;
    poke_w(0x38000, 0x10F0);
    m.step(2);
    EXPECT_EQ(peek_w(0x38000), 0xEE0F);  // 0x11F0 complemented
}

TEST_F(ReadModifyWrite, OnACleanScreenPageStoresAndMarks)
{
    cpu.reg[8] = 0x21004;
    m.step();
    EXPECT_EQ(peek_b(0x21004), 1);
    EXPECT_EQ(screen_changes.scrModTable[1], 1);
    EXPECT_EQ(screen_changes.scrModTable[0], 0);
    // The first store also turns the page from kPageScreen into kPageRam, so the page kind tells a
    // clean screen page from a marked one.
    EXPECT_EQ(page_kind(0x21000), kPageRam);
}

TEST_F(ReadModifyWrite, OnRomChangesNothingAndRaisesNothing)
{
    cpu.reg[8] = 0x100;
    // poke_w reaches ROM whatever the page kind, while the stores of both instructions are
    // dropped. NOT.W therefore still reads 0x00FF and computes 0xFF00, which sets N.
    poke_w(0x100, 0x00FF);
    m.step(2);
    EXPECT_EQ(peek_w(0x100), 0x00FF);
    EXPECT_EQ(m.pc_addr(), kCode + 0x30004);
    EXPECT_TRUE(cpu.negative_flag());  // the flags are those of NOT.W 0x00FF
}

TEST(PcRelativeDestination, IsWrittenToThePcRelativeAddress)
{
    TestMachine m;
    // The 68000 has no MOVE to a PC-relative destination, but this interpreter carries it out. The
    // base is the extension word at 0x1002, so the word lands at 0x1004.
    m.load(kCode, {0x35C0, 0x0002});  // move.w d0,(2,pc)
    cpu.reg[0] = 0xBEEF;
    m.start(kCode);
    m.step();
    EXPECT_EQ(peek_w(kCode + 2 + 2), 0xBEEF);
    EXPECT_EQ(m.pc_addr(), kCode + 4);
}

TEST(InvalidMode, SourceModeSevenRegisterFiveIsIllegal)
{
    TestMachine m;
    m.set_vector(4, 0x5000);
    m.load(kCode, {0x203D});  // move.l <mode 7 reg 5>,d0
    cpu.reg[0] = 0x1234;
    m.start(kCode, 0x8000);
    m.step();
    EXPECT_EQ(m.pc_addr(), 0x5000u);
    // The mode is rejected before the destination is written, so D0 keeps its value.
    EXPECT_EQ(cpu.dreg(0), 0x1234u);
    EXPECT_EQ(peek_l(0x8000 - 4), kCode);  // the frame holds the opcode's address
}

}  // namespace
