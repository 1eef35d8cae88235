// The real zk binary with the real ROM images, and with images that are not what they
// should be: boot time with the fast start, damaged, foreign and oversized ROM files, and
// the unpatched boot.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Wall-time limits hold for the optimised build; a sanitizer or unoptimised build of the
// same binary runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr double kBootSeconds = 10.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kBootSeconds = 10.0;
#else
constexpr double kBootSeconds = 1.0;
#endif
#else
constexpr double kBootSeconds = 1.0;
#endif

class RomE2E : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-rom-e2e"};
    void SetUp() override
    {
        home = scratch.path();
    }

    std::string write_file(const std::string& name, const std::string& bytes)
    {
        std::string path = home + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string rom_bytes(const std::string& name)
    {
        std::ifstream in(rom_path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // zk in script mode on the given system ROM image, with a configuration of our own.
    ZkRun machine(const std::string& rom_path, const std::string& config = "")
    {
        ZkRun r;
        r.env["HOME"] = home;
        r.env["QL_ROM"] = rom_path;
        r.env["KAVO_CFG"] = write_file("kavorc", config);
        r.args = {"-p"};
        return r;
    }
    // Runs for a while and then asks the emulator to stop, as a user would with Ctrl-C.
    static ZkResult run_then_interrupt(ZkRun r, int ms)
    {
        r.keep_input_open = true;
        r.signals = {{ms, SIGINT}};
        r.timeout_ms = ms + 5000;
        return run_zk(r);
    }

    std::string home;
};

// With FAST_START the boot to the SuperBASIC prompt, and the first command, take a small
// fraction of a second.
TEST_F(RomE2E, FastStartBootsWellUnderOneSecond)
{
    for (const char* rom : {"js_rom", "minerva_rom"}) {
        SCOPED_TRACE(rom);
        REQUIRE_ROM(rom);
        ZkRun r = machine(rom_path(rom), "FAST_START=1\n");
        r.input = "Kill_KAVO 5\n";
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << res.out << res.err;
        EXPECT_EQ(res.status, 5);
        EXPECT_LT(res.wall_seconds, kBootSeconds * test_time::scale());
    }
}

// Held to the QL's own pace, the start-up still runs at full speed up to the scan for
// extension ROMs, Minerva's as much as QDOS's: with 4 MB both reach BASIC in a few tenths of
// a second, not in Minerva's 40 s of RAM test at the QL's pace. The bound is the same boot at
// full speed, which shows how loaded the machine is, four times over, and five seconds.
TEST_F(RomE2E, StartUpAtTheQLsPaceIsQuickForBothRoms)
{
    for (const char* rom : {"js_rom", "minerva_rom"}) {
        SCOPED_TRACE(rom);
        REQUIRE_ROM(rom);
        ZkRun r = machine(rom_path(rom), "FAST_START=1\nRAMTOP=4096\n");
        r.input = "PRINT 6*7\nKill_KAVO 5\n";
        r.timeout_ms = 120000;
        ZkResult full = run_zk(r);
        ASSERT_TRUE(full.exited) << full.out << full.err;
        r.args = {"-p", "-S", "ql"};
        ZkResult paced = run_zk(r);
        ASSERT_TRUE(paced.exited) << paced.out << paced.err;
        EXPECT_EQ(paced.status, 5);
        EXPECT_TRUE(has_line(paced.out, "42")) << paced.out;
        EXPECT_LT(paced.wall_seconds, 5.0 + 4 * full.wall_seconds) << "at full speed: " << full.wall_seconds << " s";
    }
}

// A JS image of which only the first 4 KB are left, and 48 KB of random bytes: not a ROM the
// machine can run, so the run ends at once with status 2 instead of going round in circles.
TEST_F(RomE2E, TruncatedOrForeignRomEndsTheRun)
{
    REQUIRE_ROM("js_rom");
    std::string junk(49152, '\0');
    uint32_t x = 4711;
    for (char& c : junk) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"short_rom", rom_bytes("js_rom").substr(0, 4096), "too short for a system ROM (4096 of 49152 bytes)"},
        {"foreign_rom", junk, "not a QDOS or Minerva image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZkRun r = machine(write_file(c.name, c.bytes));
        r.keep_input_open = true;
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << res.err;
        EXPECT_EQ(res.status, 2) << res.out;
        EXPECT_TRUE(contains(res.err, c.says)) << res.err;
    }
}

// A system ROM file larger than the whole 16 MB address space is cut at its top.
TEST_F(RomE2E, OversizedRomIsCutAtTheTopOfMemory)
{
    REQUIRE_ROM("js_rom");
    std::string big = rom_bytes("js_rom");
    big.resize(0x1000000 + 0x20000, '\x4e');
    ZkRun r = machine(write_file("big_rom", big));
    r.input = "PRINT 6*7\nKill_KAVO 4\n";
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited) << res.err;
    EXPECT_TRUE(contains(res.err, "reaches past the end of memory")) << res.err;
    // What lies above the ROM is RAM the ROM clears: the JS part of the file still boots.
    EXPECT_TRUE(contains(res.out, "\n42\n")) << res.out;
    EXPECT_EQ(res.status, 4);
}

// DEVICE=MDV0 takes the built-in microdrives away and nothing else gives a drive: both ROMs
// still boot, run commands and answer "not found" for any file.
TEST_F(RomE2E, NoDirectoryDevicesAtAll)
{
    for (const char* rom : {"js_rom", "minerva_rom"}) {
        SCOPED_TRACE(rom);
        REQUIRE_ROM(rom);
        ZkRun r = machine(rom_path(rom), "DEVICE=MDV0\n");
        r.input = "PRINT 6*7\nDIR mdv1_\nOPEN_NEW #4,flp1_x\nPRINT \"still here\"\nKill_KAVO 6\n";
        r.timeout_ms = 10000;
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << res.out << res.err;
        EXPECT_EQ(res.status, 6) << res.out;
        EXPECT_TRUE(contains(res.out, "42\nnot found\nnot found\nstill here\n")) << res.out;
    }
}

// -n: nothing is patched, so no host driver exists and the script console stays the ROM's;
// the machine boots and runs until it is stopped. (The unpatched JS ROM computes with words
// where its RAM size needs longs; it copes with up to 3 MB, so it gets 640 KB here.)
TEST_F(RomE2E, NoPatchBootsUnpatched)
{
    for (const char* rom : {"js_rom", "minerva_rom"}) {
        SCOPED_TRACE(rom);
        REQUIRE_ROM(rom);
        ZkRun r = machine(rom_path(rom), "RAMTOP=640\n");
        r.args = {"-n", "-p"};
        r.input = "PRINT 6*7\n";
        ZkResult res = run_then_interrupt(r, 800);
        ASSERT_TRUE(res.exited) << res.err;
        EXPECT_EQ(res.status, 0) << res.out;
        EXPECT_FALSE(contains(res.out, "Warning")) << res.out;
        EXPECT_FALSE(contains(res.out, "42"));  // no script console without the patches
        EXPECT_TRUE(contains(res.out, "exiting"));
    }
}

}  // namespace
