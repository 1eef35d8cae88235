// Toolkit II under both system ROMs. The 16 KB image tk2_rom (2.23) links its keywords from a
// table that it finds at 0xB94E of the JS ROM; Minerva keeps its font there, so that image's
// keywords cannot work under Minerva, and zk says so at start-up. Minerva's users load Toolkit
// II from a file, as the games disk's boot does: its keywords then behave as under JS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string compat_dir()
{
    if (const char* d = std::getenv("ZK_TEST_COMPAT")) return d;
    return std::string(ZK_SOURCE_DIR) + "/../shared/compat";
}

std::string sha256_of(const std::string& path)
{
    std::string cmd = "sha256sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[128] = {};
    std::string sum = std::fgets(buf, sizeof buf, p) ? std::string(buf, 64) : "";
    pclose(p);
    return sum;
}

std::string slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Toolkit2Setup {
    const char* label;
    const char* config;   // system ROM and extension
    const char* prelude;  // what loads Toolkit II, if the ROM port does not
};

const Toolkit2Setup kSetups[] = {
    {"js_rom_port", "SYSROM=js_rom\nROMIM=tk2_rom,0xC000\n", ""},
    {"minerva_file", "SYSROM=minerva_rom\n", "a=RESPR(19018): LBYTES win1_system_tk2_bin,a: CALL a\n"},
};

class Toolkit2 : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-tk2"};
    void SetUp() override
    {
        REQUIRE_ROM("js_rom");
        REQUIRE_ROM("minerva_rom");
        REQUIRE_ROM("tk2_rom");
        home = scratch.path();
        flp = home / "flp";
        fs::create_directory(flp);
    }
    ZkResult run(const std::string& config, const std::string& program)
    {
        fs::path cfg = home / "kavorc";
        // STRICT_LOCK off: the image keeps its mode (the lock would set its set-group-ID bit).
        std::ofstream(cfg) << "ROMDIR=" << rom_dir() << "/\nSTRICT_LOCK=0\n" << config << "DEVICE=FLP1," << flp.string()
                           << "\n";
        ZkRun r;
        r.args = {"-p"};
        r.env = {{"HOME", home.string()}, {"KAVO_CFG", cfg.string()}, {"QL_ROM", std::nullopt}};
        r.input = program + "PRINT \"the end\"\n";
        r.timeout_ms = 60000;
        return run_zk(r);
    }
    fs::path home, flp;
};

// The keywords, each with the lines it must print (in any order: a listing follows the host
// directory's order), under JS with the ROM image and under
// Minerva with Toolkit II loaded from the games disk. The disk is only read: its copy keeps
// its bytes and its mode.
TEST_F(Toolkit2, KeywordsBehaveAlikeUnderBothRoms)
{
    const std::string gz = compat_dir() + "/games.win.gz";
    if (access(gz.c_str(), R_OK) != 0) GTEST_SKIP() << gz << " not found (set ZK_TEST_COMPAT)";
    const std::string games = (home / "games.win").string();
    ASSERT_EQ(std::system(("gunzip -c '" + gz + "' > '" + games + "'").c_str()), 0);
    struct stat before_mode {};
    ASSERT_EQ(stat(games.c_str(), &before_mode), 0);
    const std::string before_sum = sha256_of(games);
    ASSERT_EQ(before_sum.size(), 64u);

    struct Call {
        const char* program;
        std::vector<std::string> lines;
    } calls[] = {
        {"PRINT HEX$(255,8);\" \";HEX$(4096,16)\n", {"FF 1000"}},
        {"EXTRAS\n", {"HEX$", "WSTAT", "VIEW"}},
        {"WSTAT flp1_\n", {"note"}},
        {"DIR flp1_\n", {"note"}},
        {"VIEW flp1_note\n", {"first line", "second line"}},
        {"PRINT FLEN(\\flp1_note)\n", {"23"}},
        {"COPY flp1_note TO flp1_copy\nDIR flp1_\n", {"copy", "note"}},
    };
    for (const Toolkit2Setup& s : kSetups) {
        SCOPED_TRACE(s.label);
        for (const Call& c : calls) {
            SCOPED_TRACE(c.program);
            fs::remove(flp / "copy");
            std::ofstream(flp / "note") << "first line\nsecond line\n";
            ZkResult res = run(std::string(s.config) + "DEVICE=WIN1," + games + ",native\n", std::string(s.prelude) + c.program);
            ASSERT_TRUE(res.exited) << res.out << res.err;
            EXPECT_TRUE(has_line(res.out, "the end")) << res.out;
            for (const std::string& l : c.lines) EXPECT_TRUE(has_line(res.out, l)) << l << " in\n" << res.out;
            EXPECT_EQ(res.out.find("bad name"), std::string::npos) << res.out;
            EXPECT_EQ(res.out.find("error in expression"), std::string::npos) << res.out;
        }
        EXPECT_EQ(slurp(flp / "copy"), "first line\nsecond line\n");
    }
    struct stat after_mode {};
    ASSERT_EQ(stat(games.c_str(), &after_mode), 0);
    EXPECT_EQ(after_mode.st_mode, before_mode.st_mode);
    EXPECT_EQ(sha256_of(games), before_sum);
}

// The ROM image under Minerva: zk names the extension, the address of the table it needs and
// the way out, before the machine starts; under JS it has nothing to say.
TEST_F(Toolkit2, RomImageUnderMinervaIsReported)
{
    const std::string says = "tk2_rom at 0xC000 takes its SuperBASIC keywords from a table at 0xB94E of the system ROM";
    ZkResult minerva = run("SYSROM=minerva_rom\nROMIM=tk2_rom,0xC000\n", "PRINT HEX$(255,8)\n");
    ASSERT_TRUE(minerva.exited) << minerva.err;
    EXPECT_NE(minerva.err.find("zk: " + says), std::string::npos) << minerva.err;
    EXPECT_NE(minerva.err.find("load the extension from a file instead"), std::string::npos) << minerva.err;
    EXPECT_TRUE(has_line(minerva.out, "error in expression")) << minerva.out;

    ZkResult js = run("SYSROM=js_rom\nROMIM=tk2_rom,0xC000\n", "PRINT HEX$(255,8)\n");
    ASSERT_TRUE(js.exited) << js.err;
    EXPECT_EQ(js.err.find(says), std::string::npos) << js.err;
    EXPECT_TRUE(has_line(js.out, "FF")) << js.out;
}

}  // namespace
