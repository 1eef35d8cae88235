// Recognising and patching the real system ROMs: exactly the expected words change, at the
// places where the JS and Minerva ROMs have the patched routines, and nothing with -n.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu/exceptions.h"
#include "cpu/bus.h"
#include "harness.h"
#include "host/settings.h"
#include "qdos/rom_load.h"
#include "qdos/rom_patch.h"
#include "support/roms.h"

namespace {

constexpr uint32_t kCompared = 0x20000;  // ROM, ROM port, private code area, I/O page

using WordMap = std::map<uint32_t, uint16_t>;

class RomPatch : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = settings;
        settings.no_patch = 0;
        settings.fastStartup = 1;
    }
    void TearDown() override { settings = saved_; }

    void load(const char* name, uint32_t addr = 0)
    {
        ASSERT_GT(load_rom(rom_path(name).c_str(), addr), 0) << name;
    }
    void snapshot() { before_.assign(mem(), mem() + kCompared); }
    // Every word that differs from the snapshot, with its new value.
    WordMap changes() const
    {
        WordMap diff;
        for (uint32_t a = 0; a < kCompared; a += 2)
            if (std::memcmp(mem() + a, before_.data() + a, 2) != 0) diff[a] = peek_w(a);
        return diff;
    }
    // LoadMainRom with its stdout captured.
    std::string patch()
    {
        snapshot();
        testing::internal::CaptureStdout();
        LoadMainRom();
        return testing::internal::GetCapturedStdout();
    }
    uint16_t old_word(uint32_t a) const { return static_cast<uint16_t>(before_[a] << 8 | before_[a + 1]); }

    TestMachine m_;
    Settings saved_;
    std::vector<uint8_t> before_;
};

const WordMap kPrivateArea = {
    {0x14000, 0xAAA1}, {0x14002, 0xAAA2}, {0x14004, 0xAAA3}, {0x14006, 0xAAA4}, {0x14008, 0xAAA5},
};

WordMap with_private_area(WordMap m)
{
    m.insert(kPrivateArea.begin(), kPrivateArea.end());
    return m;
}

// The JS patch points as found in the image: IPC command, read and write routines, the four
// microdrive sector routines, the reset entry (fast start), the three 16 MB fixes, the key
// translation entry and the ROM-scan instruction.
const WordMap kJsPatches = with_private_area({
    {0x2C72, 0xADC0}, {0x2F9C, 0xADC1}, {0x2F7C, 0xADC2},
    {0x525C, 0xADC3}, {0x51B0, 0xADC4}, {0x5262, 0xADC5}, {0x523A, 0xADC6},
    {0x016A, 0xADC7},
    {0x0254, 0xD7C0}, {0x3230, 0xD3C0}, {0x4356, 0x9802},
    {0xB352, 0xADC8},
    {0x4A76, 0xAAA0},
});

const WordMap kMinervaPatches = with_private_area({
    {0x4744, 0xADC3}, {0x47F6, 0xADC4}, {0x474A, 0xADC5}, {0x4724, 0xADC6},
    {0x828E, 0xAAA0},
});

TEST_F(RomPatch, JsIsPatchedAtEveryPatchPoint)
{
    REQUIRE_ROM("js_rom");
    load("js_rom");
    std::string out = patch();
    EXPECT_EQ(patched_rom.is_minerva, 0);
    EXPECT_EQ(patched_rom.patched, 1);
    EXPECT_EQ(changes(), kJsPatches);
    EXPECT_EQ(patched_rom.rom_scan, 0x4A76u);
    EXPECT_EQ(patched_rom.ipc_command, 0x2C72u);
    EXPECT_EQ(patched_rom.ipc_read, 0x2F9Cu);
    EXPECT_EQ(patched_rom.ipc_write, 0x2F7Cu);
    EXPECT_EQ(patched_rom.key_trans, 0xB352u);
    EXPECT_EQ(patched_rom.key_trans_word, 0x0242);  // ANDI.W #7,D2
    // The displaced instructions are the ones the routines rely on.
    EXPECT_EQ(old_word(0x2C72), 0x40E7);  // MOVE SR,-(A7)
    EXPECT_EQ(old_word(0x4A76), 0x0C93);  // CMPI.L #$4AFB0001,(A3)
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

TEST_F(RomPatch, JsWithoutFastStartKeepsItsResetEntry)
{
    REQUIRE_ROM("js_rom");
    settings.fastStartup = 0;
    load("js_rom");
    patch();
    WordMap expected = kJsPatches;
    expected.erase(0x016A);
    EXPECT_EQ(changes(), expected);
}

TEST_F(RomPatch, ToolkitInTheRomPortChangesNothing)
{
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("tk2_rom");
    load("js_rom");
    load("tk2_rom", 0xC000);
    patch();
    EXPECT_EQ(patched_rom.is_minerva, 0);
    EXPECT_EQ(changes(), kJsPatches);  // the toolkit's own words are all untouched
}

TEST_F(RomPatch, MinervaGetsOnlyTheMicrodriveAndRomScanPatches)
{
    REQUIRE_ROM("minerva_rom");
    load("minerva_rom");
    std::string out = patch();
    EXPECT_EQ(patched_rom.is_minerva, 1);
    EXPECT_EQ(patched_rom.patched, 1);
    EXPECT_EQ(changes(), kMinervaPatches);
    EXPECT_EQ(patched_rom.rom_scan, 0x828Eu);
    EXPECT_NE(out.find("using Minerva ROM"), std::string::npos);
    EXPECT_EQ(testMinervaVersion("1.98"), 1);
    EXPECT_EQ(testMinervaVersion("1.89"), 0);
}

TEST_F(RomPatch, NoPatchLeavesTheImageAsLoaded)
{
    for (const char* name : {"js_rom", "minerva_rom"}) {
        SCOPED_TRACE(name);
        REQUIRE_ROM(name);
        TestMachine fresh;
        settings.no_patch = 1;
        load(name);
        std::string out = patch();
        EXPECT_TRUE(changes().empty());
        EXPECT_EQ(patched_rom.patched, 0);
        EXPECT_EQ(patched_rom.is_minerva, std::string(name) == "minerva_rom" ? 1 : 0);
        EXPECT_EQ(out.find("Warning"), std::string::npos);
    }
}

TEST_F(RomPatch, RecognitionLooksOnlyAtTheSystemRom)
{
    // JSL1 in an extension ROM at 0xC000 does not make the system ROM a Minerva.
    poke_l(0xC010, 0x4A534C31);
    EXPECT_EQ(testMinerva(), 0);
    poke_l(0xBFFC, 0x4A534C31);
    EXPECT_EQ(testMinerva(), 1);
}

// A foreign image (no QDOS in it) gets the warnings, and private opcodes at most where its
// words happen to point into the ROM area; nothing is written outside it.
TEST_F(RomPatch, ForeignImageGivesWarnings)
{
    uint32_t x = 12345;
    for (uint32_t a = 0; a < 0xC000; ++a) {
        x = x * 1103515245 + 12345;
        mem()[a] = static_cast<uint8_t>(x >> 16);
    }
    std::string out = patch();
    EXPECT_EQ(patched_rom.patched, 0);
    EXPECT_NE(out.find("Warning: could not patch ROM scan sequence"), std::string::npos);
    EXPECT_NE(out.find("warning : could not complete ROM patch"), std::string::npos);
    for (const auto& [addr, word] : changes()) {
        EXPECT_LT(addr, 0x18000u);
        EXPECT_EQ(word & 0xF000, 0xA000) << std::hex << addr;
    }
}

// A JS image of which only the first 4 KB survived: the patches that find their code there
// are made, the rest are not, and the ROM-scan warning is given.
TEST_F(RomPatch, TruncatedImageIsPatchedOnlyWhereItsCodeIs)
{
    REQUIRE_ROM("js_rom");
    load("js_rom");
    std::memset(mem() + 0x1000, 0, 0xC000 - 0x1000);
    std::string out = patch();
    EXPECT_EQ(patched_rom.patched, 0);
    EXPECT_NE(out.find("Warning: could not patch ROM scan sequence"), std::string::npos);
    // Fast start, the first 16 MB fix, and the microdrive routines, whose vectors survived.
    WordMap expected = {{0x016A, 0xADC7}, {0x0254, 0xD7C0}, {0x525C, 0xADC3},
                        {0x51B0, 0xADC4}, {0x5262, 0xADC5}, {0x523A, 0xADC6}};
    EXPECT_EQ(changes(), expected);
}

// The fast start at JS's reset entry: RAM cleared, the RAM test skipped, the RAM top in A5.
TEST_F(RomPatch, FastStartSkipsTheRamTest)
{
    REQUIRE_ROM("js_rom");
    load("js_rom");
    patch();
    install_rom_routines();
    int32_t saved_rtop = bus.ram_top;
    bus.ram_top = 0x60000;
    std::memset(mem() + 0x20000, 0x55, 0x41000);
    InitialSetup();
    EXPECT_EQ(pc_address(), 0x16Au);
    m_.step(1);
    EXPECT_EQ(pc_address(), 0x1CCu);  // MOVEA.L #$4A74,A1, just before LEA $28000,A6
    EXPECT_EQ(cpu.areg(5), 0x60000u);
    EXPECT_EQ(mem()[0x20000], 0);
    EXPECT_EQ(mem()[0x5FFFF], 0);
    EXPECT_EQ(mem()[0x60000], 0x55);  // above the RAM top nothing is touched
    bus.ram_top = saved_rtop;
}

}  // namespace
