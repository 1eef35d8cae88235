// The I/O page: interrupt registers and the frame interrupt, the display mode, and the
// registers that read as 0 and drop writes.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "harness.h"
#include "qdos/abi.h"
#include "hw/zx8302.h"
#include "qdos/rom_patch.h"

namespace {

class IOPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.set_kind(0x18000, 0x1000, kPageIO);
        zx8302.int_control = 0;
        zx8302.int_status = 0;
        zx8302.display_mode = 4;
        zk::add_frame_interrupt_task(restore_transmit_mode);
    }
    void TearDown() override
    {
        zk::reset_frame_interrupt_tasks();
        zx8302.int_control = 0;
        zx8302.int_status = 0;
        zx8302.display_mode = 4;
        cpu.pendingInterrupt = 0;
    }
    TestMachine m;
};

TEST_F(IOPage, ArmedFrameInterruptIsRaisedOnceAndReadOnce)
{
    WriteByte(0x18021, 0x08);  // QDOS arms the frame interrupt
    EXPECT_EQ(zx8302.int_control, 0x08);
    cpu.budget = 1234;
    cpu.extraFlag = 0;
    FrameInt();
    EXPECT_EQ(cpu.pendingInterrupt, 2);
    EXPECT_EQ(cpu.extraFlag, 1);
    EXPECT_EQ(cpu.budget, 0);
    EXPECT_EQ(cpu.saved_budget, 1234);  // the rest of the chunk runs after the interrupt
    EXPECT_EQ(peek_b(qdos::kSysVars + qdos::kSvTmode), 0x10);
    EXPECT_EQ(zx8302.int_control & 0x08, 0);  // disarmed until acknowledged

    EXPECT_EQ(ReadByte(0x18021), 0x08);
    EXPECT_EQ(ReadByte(0x18021), 0x00);

    // A second tick before QDOS re-arms it is lost.
    cpu.pendingInterrupt = 0;
    poke_b(qdos::kSysVars + qdos::kSvTmode, 0);
    FrameInt();
    EXPECT_EQ(cpu.pendingInterrupt, 0);
    EXPECT_EQ(zx8302.int_status, 0);
    EXPECT_EQ(peek_b(qdos::kSysVars + qdos::kSvTmode), 0);
}

TEST_F(IOPage, UnarmedTicksRaiseNothing)
{
    WriteByte(0x18021, 0xF7);  // everything but the frame interrupt
    for (int i = 0; i < 5; ++i) FrameInt();
    EXPECT_EQ(cpu.pendingInterrupt, 0);
    EXPECT_EQ(ReadByte(0x18021), 0);
}

TEST_F(IOPage, FrameInterruptKeepsABudgetAlreadySaved)
{
    WriteInt(0x08);
    cpu.budget = 0;
    cpu.saved_budget = 777;
    cpu.extraFlag = 1;
    FrameInt();
    EXPECT_EQ(cpu.saved_budget, 777);
    EXPECT_EQ(cpu.budget, 0);
    EXPECT_EQ(cpu.pendingInterrupt, 2);
}

TEST_F(IOPage, WordReadAtTheStatusRegisterReadsTheInterruptStatusToo)
{
    WriteInt(0x08);
    FrameInt();
    EXPECT_EQ(ReadWord(0x18020), 0x0008);
    EXPECT_EQ(IntRead(), 0);  // the word read cleared it
}

TEST_F(IOPage, DisplayModeRegister)
{
    struct Case {
        uint8_t value;
        int mode;
    } cases[] = {{0x08, 8}, {0x02, 8}, {0x80, 8}, {0x00, 4}, {0x02, 4}, {0x0A, 4}, {0x08, 8}};
    for (const Case& c : cases) {
        WriteByte(0x18063, c.value);
        EXPECT_EQ(zx8302.display_mode, c.mode) << int(c.value);
    }
    // A word write is two byte writes, high byte first: the low byte lands at 0x18063.
    WriteWord(0x18062, 0x0000);
    EXPECT_EQ(zx8302.display_mode, 4);
    WriteWord(0x18062, 0x0008);
    EXPECT_EQ(zx8302.display_mode, 8);
    // A long write to 0x18060 ends with the byte at 0x18063 too.
    WriteLong(0x18060, 0x00000000);
    EXPECT_EQ(zx8302.display_mode, 4);
    // Reading the display register is not a register read.
    EXPECT_EQ(ReadByte(0x18063), 0);
}

TEST_F(IOPage, UnemulatedRegistersReadZeroAndDropWrites)
{
    for (uint32_t a : {0x18020u, 0x18022u, 0x18023u, 0x18040u, 0x18100u, 0x18FFFu}) {
        WriteByte(a, 0x5A);
        EXPECT_EQ(ReadByte(a), 0) << std::hex << a;
        EXPECT_EQ(peek_b(a), 0) << std::hex << a;  // nothing reaches the memory image
    }
    WriteByte(0x18002, 0x10);
    WriteByte(0x18002, 0x33);
    WriteByte(0x18003, 0x01);
    EXPECT_EQ(zx8302.int_control, 0);
    EXPECT_EQ(zx8302.display_mode, 4);
    // Addresses outside any page the bus maps (unmapped pages) read 0 as well.
    m.set_kind(0x400000, 0x1000, kPageUnmapped);
    poke_l(0x400000, 0x12345678);
    EXPECT_EQ(ReadLong(0x400000), 0u);
}

}  // namespace
