// The memory bus: page kinds, screen marking, 24-bit wrap, unaligned data access.
#include <gtest/gtest.h>

#include "cpu/bus.h"
#include "harness.h"

namespace {

// A QL-like map: ROM below 0x18000, I/O page, standard screen, RAM to 128 KB above it.
class Bus : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_page_kind(0, kSpaceSize, kPageUnmapped);
        set_page_kind(0, 0x40000, kPageRam);
        set_page_kind(0, 0x18000, kPageRom);
        set_page_kind(0x18000, 0x1000, kPageIO);
        qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};
        vm_setscreen();
        set_page_kind(0x20000, 0x8000, kPageScreen);
    }
    // As after a refresh: nothing marked, every screen page clean.
    void refresh()
    {
        for (int i = 0; i < screen_changes.sct_size; ++i) screen_changes.scrModTable[i] = 0;
        set_page_kind(qlscreen.zk_lo, qlscreen.zk_len, kPageScreen);
    }
    TestMachine m;
};

TEST_F(Bus, FirstWriteToCleanScreenPageMarksItOnce)
{
    refresh();
    WriteWord(0x20000, 0x1234);
    EXPECT_EQ(screen_changes.scrModTable[0], 1);
    EXPECT_EQ(page_kind(0x20000), kPageRam);  // later writes go straight to the image
    EXPECT_EQ(peek_b(0x20000), 0x12);
    EXPECT_EQ(peek_b(0x20001), 0x34);
    EXPECT_EQ(screen_changes.scrModTable[1], 0);
    EXPECT_EQ(page_kind(0x21000), kPageScreen);
}

TEST_F(Bus, BeforeFirstRefreshScreenWritesKeepPageKinds)
{
    // vm_setscreen counts the whole screen as changed: marking does not downgrade pages.
    WriteLong(0x27FFC, 0xCAFEF00D);
    EXPECT_EQ(page_kind(0x27000), kPageScreen);
    EXPECT_EQ(peek_l(0x27FFC), 0xCAFEF00Du);
}

TEST_F(Bus, RomIgnoresWritesOfEverySize)
{
    poke_l(0x100, 0x11223344);
    WriteByte(0x100, 0xFF);
    WriteWord(0x100, 0xFFFF);
    WriteLong(0x100, 0xFFFFFFFF);
    EXPECT_EQ(ReadLong(0x100), 0x11223344u);
}

TEST_F(Bus, RomWritableWhenItsPagesAreRam)
{
    set_page_kind(0, 0x18000, kPageRam);
    WriteWord(0x100, 0xBEEF);
    EXPECT_EQ(ReadWord(0x100), 0xBEEF);
}

TEST_F(Bus, AddressesWrapAt24Bits)
{
    WriteLong(0x1030000, 0xA1B2C3D4);
    EXPECT_EQ(ReadLong(0x30000), 0xA1B2C3D4u);
    EXPECT_EQ(ReadByte(0xFF030003), 0xD4);
}

TEST_F(Bus, OddWordAndLongAccessIsByteExact)
{
    WriteLong(0x30001, 0x01020304);
    EXPECT_EQ(peek_b(0x30001), 0x01);
    EXPECT_EQ(peek_b(0x30004), 0x04);
    EXPECT_EQ(ReadWord(0x30003), 0x0304);
}

TEST_F(Bus, UnmappedReadsZeroAndDropsWrites)
{
    poke_l(0x50000, 0x12345678);  // behind the bus, above the RAM of this map
    EXPECT_EQ(ReadLong(0x50000), 0u);
    WriteLong(0x50000, 0);
    EXPECT_EQ(peek_l(0x50000), 0x12345678u);
}

TEST_F(Bus, LastAddressOfTheSpaceStaysInsideTheImage)
{
    set_page_kind(0xFFF000, 0x1000, kPageRam);
    WriteLong(0xFFFFFF, 0xAABBCCDD);  // the bytes past the top land in the image's margin
    EXPECT_EQ(ReadByte(0xFFFFFF), 0xAA);
    EXPECT_EQ(ReadLong(0xFFFFFF), 0xAABBCCDDu);
}

TEST_F(Bus, ProtectCoversEveryPageTouched)
{
    set_page_kind(0x30FFF, 2, kPageRom);  // one byte in each of two pages
    EXPECT_EQ(page_kind(0x30000), kPageRom);
    EXPECT_EQ(page_kind(0x31000), kPageRom);
    EXPECT_EQ(page_kind(0x32000), kPageRam);
}

}  // namespace
