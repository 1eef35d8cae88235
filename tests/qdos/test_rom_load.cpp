// Loading ROM images: what lands in memory, and that nothing lands outside the image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "harness.h"
#include "qdos/rom_load.h"
#include "qdos/rom_patch.h"
#include "support/roms.h"

namespace {

// A temporary file with `size` bytes of a recognisable pattern; removed at the end.
class TempRom {
public:
    explicit TempRom(size_t size)
    {
        char name[] = "/tmp/zk-rom-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        bytes_.resize(size);
        for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + 3);
        if (size) {
            EXPECT_EQ(write(fd, bytes_.data(), size), static_cast<ssize_t>(size));
        }
        close(fd);
    }
    ~TempRom() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }
    uint8_t byte(size_t i) const { return bytes_[i]; }

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
};

// Fills the margin past the 16 MB space with a marker, so that writes into it show.
void mark_margin()
{
    for (uint32_t i = 0; i < kImageMargin; ++i) mem()[kSpaceSize + i] = 0xA5;
}
bool margin_untouched()
{
    for (uint32_t i = 0; i < kImageMargin; ++i)
        if (mem()[kSpaceSize + i] != 0xA5) return false;
    return true;
}

TEST(LoadRom, LoadsTheWholeFileAtItsAddress)
{
    TestMachine m;
    TempRom rom(16384);
    EXPECT_EQ(load_rom(rom.path(), 0xC000), 16384);
    EXPECT_EQ(peek_b(0xC000), rom.byte(0));
    EXPECT_EQ(peek_b(0xC000 + 16383), rom.byte(16383));
    EXPECT_EQ(peek_b(0xC000 + 16384), 0);  // nothing beyond the file
    EXPECT_EQ(peek_b(0xBFFF), 0);
}

TEST(LoadRom, MissingFileLoadsNothing)
{
    TestMachine m;
    EXPECT_EQ(load_rom("/nonexistent/dir/no_such_rom", 0), 0);
    EXPECT_EQ(peek_l(0), 0u);
}

TEST(LoadRom, OddSizesAndAddressesAreLoadedWithAWarning)
{
    TestMachine m;
    TempRom rom(8192);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_rom(rom.path(), 0xC000), 8192);
    EXPECT_EQ(load_rom(rom.path(), 0x30100), 8192);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Warning: ROM size of 16K expected, " + std::string(rom.path()) + " is 8192"), std::string::npos);
    EXPECT_NE(out.find("Warning: addr 30100 for ROM " + std::string(rom.path()) + " not multiple of 16K"),
              std::string::npos);
    EXPECT_EQ(peek_b(0x30100 + 8191), rom.byte(8191));
}

// A file that would reach past the top of the 16 MB space is cut there: the bytes that fit
// are loaded and nothing is written past the space, however long the file.
TEST(LoadRom, FileReachingPastTheSpaceIsCut)
{
    struct Case {
        uint32_t addr;
        size_t size;
        long expected;
    };
    const Case cases[] = {
        {0xFFC000, 16384, 16384},          // ends exactly at the top: whole file
        {0xFFF000, 16384, 4096},           // near the top
        {0xFFFFFF, 3, 1},                  // the last byte only
        {0, kSpaceSize + 100000, kSpaceSize},  // longer than the whole space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        TestMachine m;
        mark_margin();
        TempRom rom(c.size);
        testing::internal::CaptureStderr();
        long got = load_rom(rom.path(), c.addr);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(margin_untouched());
        EXPECT_EQ(peek_b(c.addr), rom.byte(0));
        // The top byte of the space holds the file's byte for that address when it reaches it.
        size_t top = kSpaceSize - 1 - c.addr;
        EXPECT_EQ(mem()[kSpaceSize - 1], top < c.size ? rom.byte(top) : 0);
        bool cut = static_cast<size_t>(c.expected) < c.size;
        EXPECT_EQ(out.find("reaches past the end of memory") != std::string::npos, cut) << out;
    }
}

TEST(LoadRom, AddressOutsideTheSpaceIsRefused)
{
    TestMachine m;
    mark_margin();
    TempRom rom(16384);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_rom(rom.path(), 0x1000000), 0);
    EXPECT_EQ(load_rom(rom.path(), 0xFFFFFFFF), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(margin_untouched());
    EXPECT_EQ(peek_b(0), 0);  // no wrap-around to the bottom either
}

TEST(LoadRom, RealSystemRomLoadsWhole)
{
    REQUIRE_ROM("js_rom");
    TestMachine m;
    EXPECT_EQ(load_rom(rom_path("js_rom").c_str(), 0), 49152);
    EXPECT_EQ(peek_l(4), 0x16Au);  // JS's reset entry
}

}  // namespace
