// Integer arithmetic and compares: results, condition codes, the division exceptions and the
// encodings that decode as illegal, each run as one instruction through the execution loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "harness.h"

namespace {

// Exception frames are built downward from kStack, so a six-byte frame starts at 0x7FFA. The
// handler area begins at kHandler with 16 bytes per vector.
constexpr uint32_t kCode = 0x1000, kStack = 0x8000, kHandler = 0x3000;
constexpr uint16_t X = 0x10, N = 0x08, Z = 0x04, V = 0x02, C = 0x01, kAllFlags = 0x1F;

// One instruction with its register state before and after. D1 is an input only: the loop that
// runs the rows compares D0, A0 and the condition codes, so a row cannot show that D1 was left
// alone.
struct RegCase {
    const char* what;
    // The opcode, then its extension words. The length also sets how far the PC is expected to
    // move.
    std::vector<uint16_t> words;
    uint32_t d0, d1, a0;
    uint16_t ccr;  // condition codes before
    uint32_t want_d0, want_a0;
    uint16_t want_ccr;
    // Rows that leave this out compare all five flags. The overflowing divisions pass X | V | C,
    // which keeps N and Z out of the comparison.
    uint16_t checked = kAllFlags;  // flags the manual defines for this case
};

// Values are whole 32-bit registers, so a byte or word row also checks that the upper bits stay.
// In the first row $78 + $F0 = $168: the low byte becomes $68, the carry goes to X and C, and
// $123456 is kept. A division leaves the remainder in the high word and the quotient in the low
// word, so -7 by 2 gives $FFFF and $FFFD.
const RegCase kRegCases[] = {
    {"ADD.B D1,D0 changes only the low byte and carries out", {0xD001},
     0x12345678, 0x000000F0, 0, 0, 0x12345668, 0, X | C},
    {"ADD.W D1,D0 overflows into the sign", {0xD041},
     0xAAAA7FFF, 0x00000001, 0, 0, 0xAAAA8000, 0, N | V},
    {"ADDX.L D1,D0 with a zero result leaves Z clear", {0xD181},
     0xFFFFFFFF, 0, 0, X, 0, 0, X | C},
    {"ADDX.L D1,D0 with a zero result leaves Z set", {0xD181},
     0xFFFFFFFF, 0, 0, X | Z, 0, 0, X | Z | C},
    {"ADDX.B D1,D0 with a non-zero result clears Z", {0xD101},
     0x00000001, 0x00000001, 0, X | Z, 0x00000003, 0, 0},
    {"SUBX.W D1,D0 borrows X from zero", {0x9141},
     0x12340000, 0, 0, X | Z, 0x1234FFFF, 0, X | N | C},
    {"SUB.B D1,D0 borrows with both operands negative", {0x9001},
     0x00000080, 0x00000081, 0, 0, 0x000000FF, 0, X | N | C},
    {"SUB.L D1,D0 of equal values", {0x9081},
     0x80000000, 0x80000000, 0, X | N | V | C, 0, 0, Z},
    {"CMP.L D1,D0 overflows, leaves D0 and X", {0xB081},
     0x80000000, 0x00000001, 0, X, 0x80000000, 0, X | V},
    {"CMP.B D1,D0 compares the low bytes only", {0xB001},
     0x00000110, 0x00000210, 0, 0, 0x00000110, 0, Z},
    {"CMPA.W D1,A0 sign-extends the source and compares 32 bits", {0xB0C1},
     0, 0x0000FFFF, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, Z},
    {"CMPA.L A0,A0 (own row)", {0xB1C8},
     0, 0, 0x80000000, N | C, 0, 0x80000000, Z},
    {"NEG.L of the most negative value", {0x4480},
     0x80000000, 0, 0, 0, 0x80000000, 0, X | N | V | C},
    {"NEG.B of zero clears X and C", {0x4400},
     0xABCDEF00, 0, 0, kAllFlags, 0xABCDEF00, 0, Z},
    {"NEGX.B of zero with X clear leaves Z", {0x4000},
     0x00000100, 0, 0, Z, 0x00000100, 0, Z},
    {"NEGX.B of zero with X set gives -1", {0x4000},
     0x00000100, 0, 0, X | Z, 0x000001FF, 0, X | N | C},
    {"NEGX.W of the most negative value", {0x4040},
     0x00008000, 0, 0, 0, 0x00008000, 0, X | N | V | C},
    {"TST.L clears V and C, keeps X", {0x4A80},
     0, 0, 0, X | V | C, 0, 0, X | Z},
    {"ADDQ.W #8,A0 adds to all 32 bits and keeps every flag", {0x5048},
     0, 0, 0x0000FFFC, kAllFlags, 0, 0x00010004, kAllFlags},
    {"ADDA.W #$FFFF,A0 subtracts 1", {0xD0FC, 0xFFFF},
     0, 0, 0x00010000, V | C, 0, 0x0000FFFF, V | C},
    {"ADDA.W D1,A0 (own row) sign-extends", {0xD0C1},
     0, 0x00018000, 0x00010000, 0, 0, 0x00008000, 0},
    {"SUBQ.L #4,A0 (own row) borrows through all 32 bits", {0x5988},
     0, 0, 0x00000002, Z, 0, 0xFFFFFFFE, Z},
    {"SUBQ.B #8,D0 (data field 0) wraps the low byte", {0x5100},
     0x12345605, 0, 0, 0, 0x123456FD, 0, X | N | C},
    {"MULS.W -1 by -1", {0xC1C1},
     0x1234FFFF, 0x0000FFFF, 0, X | V | C, 0x00000001, 0, X},
    {"MULU.W $FFFF by $FFFF", {0xC0C1},
     0x1234FFFF, 0xABCDFFFF, 0, 0, 0xFFFE0001, 0, N},
    {"MULS.W -32768 by -32768", {0xC1C1},
     0x00008000, 0x00008000, 0, 0, 0x40000000, 0, 0},
    {"DIVS.W -7 by 2: remainder -1, quotient -3", {0x81C1},
     0xFFFFFFF9, 0x00000002, 0, 0, 0xFFFFFFFD, 0, N},
    {"DIVS.W 7 by -2: the remainder keeps the dividend's sign", {0x81C1},
     0x00000007, 0x0000FFFE, 0, 0, 0x0001FFFD, 0, N},
    {"DIVU.W quotient 0 sets Z", {0x80C1},
     0x00000005, 0x00000007, 0, N | V | C, 0x00050000, 0, Z},
    {"DIVU.W $20000 by 1 overflows and leaves D0", {0x80C1},
     0x00020000, 0x00000001, 0, X | C, 0x00020000, 0, X | V, X | V | C},
    {"DIVS.W $80000000 by -1 overflows and leaves D0", {0x81C1},
     0x80000000, 0x0000FFFF, 0, 0, 0x80000000, 0, V, X | V | C},
    {"DIVS.W 32768 by 1 overflows", {0x81C1},
     0x00008000, 0x00000001, 0, 0, 0x00008000, 0, V, X | V | C},
    {"DIVS.W -32768 by 1 fits", {0x81C1},
     0xFFFF8000, 0x00000001, 0, 0, 0x00008000, 0, N},
};

class Arith : public ::testing::Test {
protected:
    // Gives vectors 2 to 15 separate handler addresses, so the PC after a step tells which
    // exception was taken, if any. Vectors 0 and 1 are left out because the 68000 keeps its reset
    // stack pointer and PC there.
    void SetUp() override
    {
        for (int v = 2; v < 16; ++v) m.set_vector(v, kHandler + 0x10 * static_cast<uint32_t>(v));
        m.start(kCode, kStack);
    }
    // Must use the same formula as SetUp. Vector 5, for example, is at 0x3050.
    static uint32_t handler(int vector) { return kHandler + 0x10 * static_cast<uint32_t>(vector); }
    TestMachine m;
};

TEST_F(Arith, RegisterResultsAndFlags)
{
    for (const RegCase& c : kRegCases) {
        SCOPED_TRACE(c.what);
        m.load(kCode, c.words);
        // The previous row moved the PC, so the machine is started again at kCode for each row.
        m.start(kCode, kStack);
        // 0x2700 is supervisor state with interrupt mask 7. The row's flags fill the low byte.
        m.set_sr(0x2700 | c.ccr);
        cpu.reg[0] = static_cast<int32_t>(c.d0);
        cpu.reg[1] = static_cast<int32_t>(c.d1);
        // Address registers follow the data registers in cpu.reg, so index 8 is A0.
        cpu.reg[8] = static_cast<int32_t>(c.a0);
        m.step();
        // Two bytes per word: the ADDA.W #$FFFF row ends at kCode + 4. A row that trapped would
        // fail here, with the PC at a handler.
        EXPECT_EQ(m.pc_addr(), kCode + 2 * c.words.size());
        EXPECT_EQ(cpu.dreg(0), c.want_d0);
        EXPECT_EQ(cpu.areg(0), c.want_a0);
        EXPECT_EQ(m.sr() & c.checked, c.want_ccr & c.checked);
        // The instruction may change condition codes only, not the system byte.
        EXPECT_EQ(m.sr() & 0xFF00, 0x2700);
    }
}

TEST_F(Arith, DivideByZeroTrapsAfterTheWholeInstruction)
{
    // DIVU.W #0,D0: the frame holds the address after the immediate word.
    m.load(kCode, {0x80FC, 0x0000});
    cpu.reg[0] = 0x12345678;
    // Every flag starts set, so the cleared C seen below must come from the division.
    m.set_sr(0x2700 | X | N | Z | V | C);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(5));
    EXPECT_EQ(cpu.dreg(0), 0x12345678u);
    // The frame is six bytes: the status register at kStack - 6 and the return address at kStack -
    // 4.
    EXPECT_EQ(cpu.areg(7), kStack - 6);
    EXPECT_EQ(peek_l(kStack - 4), kCode + 4);
    EXPECT_EQ(peek_w(kStack - 6) & C, 0);  // C is cleared even here
    EXPECT_EQ(peek_w(kStack - 6) & X, X);
}

TEST_F(Arith, DivsByZeroThroughMemory)
{
    // DIVS.W (A0)+,D1: the operand is fetched (A0 stepped) before the exception.
    m.load(kCode, {0x83D8});
    // The divisor is the word at 0x2000. The test does not store it, so it relies on that word
    // reading as zero.
    cpu.reg[8] = 0x2000;
    cpu.reg[1] = -1;
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(5));
    EXPECT_EQ(cpu.areg(0), 0x2002u);
    EXPECT_EQ(cpu.dreg(1), 0xFFFFFFFFu);
    // The instruction is a single word, so the saved address is the one just after the opcode.
    EXPECT_EQ(peek_l(kStack - 4), kCode + 2);
}

// Forms the 68000 does not have for these instructions: illegal, with the frame at the opcode
// and nothing changed.
TEST_F(Arith, InvalidFormsAreIllegal)
{
    const struct {
        const char* what;
        uint16_t opcode;
    } kInvalid[] = {
        {"ADD.B A0,D0", 0xD008},        {"ADDQ.B #1,A0", 0x5208},        {"SUBQ.B #1,A0", 0x5308},
        {"ADDI.W #n,(d16,PC)", 0x067A}, {"SUBI.L #n,#imm", 0x04BC},      {"CMPI.B #n,(d16,PC)", 0x0C3A},
        {"CMP.B A0,D0", 0xB008},        {"TST.W #imm", 0x4A7C},          {"TST.L A0", 0x4A88},
        {"NEG.W A0", 0x4448},           {"NEGX.L (d8,PC,Xn)", 0x40BB},   {"MULU A0,D0", 0xC0C8},
        {"DIVS A0,D0", 0x81C8},         {"SUB.W D0,(d16,PC)", 0x917A},   {"ADDA.L mode 7/5", 0xD1FD},
    };
    for (const auto& c : kInvalid) {
        SCOPED_TRACE(c.what);
        // The two words after the opcode are there for a form that would wrongly be decoded and
        // fetch an immediate, displacement or absolute address.
        m.load(kCode, {c.opcode, 0x0002, 0x0004});
        // Puts A7 back to kStack, so the frame of each row is found at the same place.
        m.start(kCode, kStack);
        cpu.reg[0] = 0x11;
        cpu.reg[8] = 0x2000;
        m.step();
        EXPECT_EQ(m.pc_addr(), handler(4));
        // An illegal instruction saves the address of the opcode itself, unlike the division by
        // zero, which saves the next one.
        EXPECT_EQ(peek_l(kStack - 4), kCode);
        EXPECT_EQ(cpu.dreg(0), 0x11u);
        EXPECT_EQ(cpu.areg(0), 0x2000u);
    }
}

TEST_F(Arith, ReadModifyWriteOnRomDropsTheResult)
{
    // ADDQ.B #1,(A0) on ROM: the flags come from the sum, the byte stays, nothing traps.
    m.set_kind(0x4000, 0x1000, kPageRom);
    // The poke reaches memory although the page is already ROM; only the emulated store is
    // dropped.
    poke_b(0x4000, 0xFF);
    m.load(kCode, {0x5210});
    cpu.reg[8] = 0x4000;
    m.step();
    EXPECT_EQ(m.pc_addr(), kCode + 2);
    EXPECT_EQ(peek_b(0x4000), 0xFF);
    // $FF + 1 = $100: the byte result is zero, which sets Z, and the carry sets X and C.
    EXPECT_EQ(m.sr() & kAllFlags, X | Z | C);
}

TEST_F(Arith, ReadModifyWriteMarksACleanScreenPage)
{
    // NEG.W (A0) on a clean screen page stores the result and marks the page, as a write does.
    qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};
    vm_setscreen();
    // vm_setscreen counts the whole screen as changed, so the marks are cleared to make the one
    // left by NEG visible.
    for (int i = 0; i < screen_changes.sct_size; ++i) screen_changes.scrModTable[i] = 0;
    m.set_kind(0x20000, 0x8000, kPageScreen);
    poke_w(0x21000, 0x0001);
    m.load(kCode, {0x4450});
    cpu.reg[8] = 0x21000;
    m.step();
    EXPECT_EQ(peek_w(0x21000), 0xFFFF);
    // The table has one entry per 4 KB page from the screen base: (0x21000 - 0x20000) / 0x1000 =
    // 1.
    EXPECT_EQ(screen_changes.scrModTable[1], 1);
    EXPECT_EQ(screen_changes.scrModTable[0], 0);
    // Once marked, the page is plain RAM and later writes to it need no marking.
    EXPECT_EQ(page_kind(0x21000), kPageRam);
}

TEST_F(Arith, ExtendedMemoryFormChainsMultiPrecision)
{
    // Two ADDX.W -(A0),-(A1) add the longs below A0 and A1, low word first, the carry passing
    // through X: $0001FFFF + $0000FFFF = $0002FFFE.
    poke_l(0x2000, 0x0001FFFF);
    poke_l(0x2100, 0x0000FFFF);
    m.load(kCode, {0xD348, 0xD348});
    // Both pointers start just past their longs, because the predecrement comes before each
    // access. The first step adds $FFFF + $FFFF = $1FFFE, storing $FFFE and setting X; the second
    // adds $0001 + $0000 + 1 = $0002.
    cpu.reg[8] = 0x2004;
    cpu.reg[9] = 0x2104;
    // X must be clear for the first addition. Z starts set because ADDX can only clear it, so a
    // clear Z at the end shows that a non-zero result was noticed.
    m.set_sr(0x2700 | Z);
    m.step(2);
    EXPECT_EQ(peek_l(0x2100), 0x0002FFFEu);
    EXPECT_EQ(cpu.areg(0), 0x2000u);
    EXPECT_EQ(cpu.areg(1), 0x2100u);
    EXPECT_EQ(m.sr() & kAllFlags, 0);  // non-zero result: Z cleared, no carry out of the top
}

TEST_F(Arith, ByteStepsOfA7StayEven)
{
    // SUBX.B -(A7),-(A7) and CMPM.B (A7)+,(A7)+ move A7 by 2 per operand; the source is the
    // operand taken first.
    poke_b(0x7FFC, 0x03);
    // A7 starts at 0x8000, so the source is taken from 0x7FFE and the destination from 0x7FFC.
    poke_b(0x7FFE, 0x05);
    m.load(kCode, {0x9F0F, 0xBF0F});
    m.step();
    EXPECT_EQ(cpu.areg(7), kStack - 4);
    EXPECT_EQ(peek_b(0x7FFC), 0xFE);  // 3 - 5
    EXPECT_EQ(m.sr() & kAllFlags, X | N | C);
    // CMPM now reads upward: the $FE just stored at 0x7FFC is the source and the 5 at 0x7FFE the
    // destination.
    m.step();
    EXPECT_EQ(cpu.areg(7), kStack);
    EXPECT_EQ(m.sr() & kAllFlags, X | C);  // 5 - $FE borrows; X is left alone
}

}  // namespace
