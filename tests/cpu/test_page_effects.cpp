// What instructions do on the QL's special pages, and how TRAP #0 to #3 reach the host: the
// parts of an instruction's behaviour that a flat-RAM test cannot show.
#include <gtest/gtest.h>

#include "cpu/exceptions.h"
#include "cpu/instruction_table.h"
#include "harness.h"
#include "hw/zx8302.h"

namespace {

constexpr uint32_t kCode = 0x30000;

// ROM below 0x18000, the I/O page, a clean standard screen, RAM elsewhere.
class QlPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.set_kind(0, 0x18000, kPageRom);
        m.set_kind(0x18000, 0x1000, kPageIO);
        qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};
        vm_setscreen();
        for (int i = 0; i < screen_changes.sct_size; ++i) screen_changes.scrModTable[i] = 0;
        m.set_kind(0x20000, 0x8000, kPageScreen);
        zx8302.display_mode = 4;
        m.start(kCode, 0x38000);
    }
    void TearDown() override { zx8302.display_mode = 4; }
    TestMachine m;
};

struct RomCase {
    const char* what;
    std::vector<uint16_t> code;
    uint16_t sr_mask, want_ccr;  // the flags the instruction sets, and their values
};

class OnRom : public QlPages, public ::testing::WithParamInterface<RomCase> {};

TEST_P(OnRom, LeavesRomUnchangedAndRaisesNothing)
{
    const RomCase& c = GetParam();
    poke_l(0x100, 0x00345678);
    m.load(kCode, c.code);
    cpu.reg[8] = 0x100;
    m.step();
    EXPECT_EQ(peek_l(0x100), 0x00345678u) << c.what;
    EXPECT_EQ(m.pc_addr(), kCode + 2 * c.code.size()) << c.what;
    EXPECT_EQ(GetSR() & c.sr_mask, c.want_ccr) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnRom,
    ::testing::Values(RomCase{"clr.l $100", {0x42B8, 0x0100}, 0x0F, 0x04},   // flags as for 0
                      RomCase{"tas (a0)", {0x4AD0}, 0x0F, 0x04},             // the byte was 0
                      RomCase{"bset #7,(a0)", {0x08D0, 0x0007}, 0x04, 0x04},  // bit 7 was 0
                      RomCase{"move.l #-1,(a0)", {0x20BC, 0xFFFF, 0xFFFF}, 0x0F, 0x08},
                      RomCase{"addq.w #1,2(a0)", {0x5268, 0x0002}, 0x0F, 0x00}));

TEST_F(QlPages, ReadModifyWriteOfAnIoRegisterGoesThroughTheIoRoutines)
{
    // ORI.B #8,$18063: the display register reads as 0, so the 8 written back selects the
    // 8-colour mode, which only a real write to the register can do.
    m.load(kCode, {0x0039, 0x0008, 0x0001, 0x8063});
    m.step();
    EXPECT_EQ(zx8302.display_mode, 8);
}

TEST_F(QlPages, MovepReachesTheIoRegistersByteByByte)
{
    // MOVEP.W D0,1(A0) with A0 = $18062: the high byte goes to $18063, the low one to $18065.
    m.load(kCode, {0x0188, 0x0001});
    cpu.reg[8] = 0x18062;
    cpu.reg[0] = 0x0800;
    m.step();
    EXPECT_EQ(zx8302.display_mode, 8);
    cpu.reg[0] = 0x0008;  // now only the byte at $18065 is non-zero: back to 4 colours
    m.start(kCode, 0x38000);
    m.step();
    EXPECT_EQ(zx8302.display_mode, 4);
}

TEST_F(QlPages, AddqOnACleanScreenPageMarksItLikeAPlainWrite)
{
    m.load(kCode, {0x5290});  // addq.l #1,(a0)
    cpu.reg[8] = 0x23FFC;
    m.step();
    EXPECT_EQ(peek_l(0x23FFC), 1u);
    EXPECT_EQ(screen_changes.scrModTable[3], 1);
    EXPECT_EQ(page_kind(0x23000), kPageRam);
    EXPECT_EQ(screen_changes.scrModTable[4], 0);
}

// TRAP #0 to #3 run whatever the function table holds for them, from the fast loop as from
// the function table itself; the other traps are plain exceptions.
int trap_calls[4];
template <int N> void count_trap() { ++trap_calls[N]; }

TEST(TrapRouting, TrapsZeroToThreeGoThroughTheFunctionTable)
{
    TestMachine m;
    const Handler routines[4] = {count_trap<0>, count_trap<1>, count_trap<2>, count_trap<3>};
    for (int n = 0; n < 4; ++n) handler_table[0x4E40 + n] = routines[n];
    for (int& c : trap_calls) c = 0;
    m.set_vector(36, 0x5000);
    m.load(0x1000, {0x4E40, 0x4E41, 0x4E42, 0x4E43, 0x4E43, 0x4E44});
    m.start(0x1000);
    m.step(5);
    EXPECT_EQ(trap_calls[0], 1);
    EXPECT_EQ(trap_calls[1], 1);
    EXPECT_EQ(trap_calls[2], 1);
    EXPECT_EQ(trap_calls[3], 2);
    EXPECT_EQ(m.pc_addr(), 0x100Au);
    m.step();  // TRAP #4 has no routine: the exception through vector 36
    EXPECT_EQ(m.pc_addr(), 0x5000u);
}

}  // namespace
