// Script mode as a script writer relies on it: a line the ROM refuses costs that line only,
// a prompt takes its answer from the script and the run goes on, Toolkit II's listings do
// not wait for a full screen, and the QL's characters cross in the host's character set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
    const char* label;
    const char* rom;
    bool tk2;
};
void PrintTo(const Setup& s, std::ostream* os) { *os << s.label; }

class ScriptLines : public ::testing::TestWithParam<Setup> {
protected:
    ScratchDir scratch{"zk-lines"};
    void SetUp() override
    {
        REQUIRE_ROM(GetParam().rom);
        dir = scratch.path();
        fs::create_directory(dir / "mdv1");
        std::ofstream cfg(dir / "kavorc");
        cfg << "ROMDIR = " << rom_dir() << "/\nSYSROM = " << GetParam().rom << "\n";
        if (GetParam().tk2) cfg << "ROMIM = tk2_rom,0xC000\n";
        cfg << "DEVICE = MDV1," << (dir / "mdv1").string() << "/\n";
    }
    ZkResult run(const std::string& input, std::vector<std::string> extra = {}, const char* lang = "C.UTF-8")
    {
        ZkRun r;
        r.args = {"-p"};
        r.args.insert(r.args.end(), extra.begin(), extra.end());
        r.env["KAVO_CFG"] = (dir / "kavorc").string();
        r.env["QL_ROM"] = std::nullopt;
        r.env["LC_ALL"] = std::nullopt;
        r.env["LC_CTYPE"] = std::nullopt;
        r.env["LANG"] = lang;
        r.input = input;
        return run_zk(r);
    }
    fs::path dir;
};

TEST_P(ScriptLines, ASyntaxErrorCostsOneLine)
{
    ZkResult r = run("PRINT 1+\nPRINT 7\nPRINT 6*7\nKill_KAVO 3\n");
    ASSERT_TRUE(r.exited) << r.out;
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("7\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("42\n"), std::string::npos) << r.out;
    // The one bad line, reported once.
    size_t first = r.out.find("bad line");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bad line", first + 1), std::string::npos) << r.out;
}

TEST_P(ScriptLines, QLCharactersCrossInTheHostCharacterSet)
{
    // The copyright sign is QL code 127, the pound sign 96; e-acute is QL 131.
    const std::string script = "PRINT CHR$(127);CHR$(96)\nPRINT CODE(\"\xC3\xA9\")\nKill_KAVO 3\n";
    ZkResult utf8 = run(script);
    EXPECT_NE(utf8.out.find("\xC2\xA9\xC2\xA3\n"), std::string::npos) << utf8.out;
    EXPECT_NE(utf8.out.find("131\n"), std::string::npos) << utf8.out;

    ZkResult latin1 = run("PRINT CHR$(127);CHR$(96)\nPRINT CODE(\"\xE9\")\nKill_KAVO 3\n", {}, "C");
    EXPECT_NE(latin1.out.find("\xA9\xA3\n"), std::string::npos) << latin1.out;
    EXPECT_NE(latin1.out.find("131\n"), std::string::npos) << latin1.out;

    ZkResult raw = run("PRINT CHR$(127);CHR$(96)\nKill_KAVO 3\n", {"-R"});
    EXPECT_NE(raw.out.find("\x7F`\n"), std::string::npos) << raw.out;
}

// COPY's question about overwriting is answered by the next input line; the run goes on.
class ScriptPrompts : public ScriptLines {};

TEST_P(ScriptPrompts, APromptReadsItsAnswerFromTheInput)
{
    std::ofstream(dir / "mdv1" / "a") << "new\n";
    std::ofstream(dir / "mdv1" / "b") << "old\n";
    ZkResult r = run("COPY mdv1_a TO mdv1_b\nY\nPRINT 6*7\nKill_KAVO 4\n");
    ASSERT_TRUE(r.exited) << r.out;
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("OK to overwrite"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("42\n"), std::string::npos) << r.out;
    std::ifstream b(dir / "mdv1" / "b");
    std::string line;
    std::getline(b, line);
    EXPECT_EQ(line, "new");
}

// Toolkit II's listings freeze the screen after each page until a key is pressed; in a
// script they run to their end.
TEST_P(ScriptPrompts, ListingsLongerThanTheWindowRunToTheirEnd)
{
    for (int i = 0; i < 60; ++i) std::ofstream(dir / "mdv1" / ("file" + std::to_string(i))) << "x\n";
    {
        std::ofstream text(dir / "mdv1" / "long_txt");
        for (int i = 1; i <= 100; ++i) text << "text line " << i << "\n";
    }
    ZkResult r = run("DIR mdv1_\nVIEW mdv1_long_txt\nWSTAT mdv1_\nEXTRAS\nPRINT 6*7\nKill_KAVO 4\n");
    ASSERT_TRUE(r.exited) << r.out;
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_NE(r.out.find("file59"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text line 100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WCOPY"), std::string::npos) << "EXTRAS lists Toolkit II's own keywords";
    EXPECT_NE(r.out.find("42\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Roms, ScriptLines,
                         ::testing::Values(Setup{"js_tk2", "js_rom", true}, Setup{"minerva", "minerva_rom", false}),
                         [](const ::testing::TestParamInfo<Setup>& i) { return std::string(i.param.label); });
// COPY's prompt is Toolkit II's.
INSTANTIATE_TEST_SUITE_P(Roms, ScriptPrompts, ::testing::Values(Setup{"js_tk2", "js_rom", true}),
                         [](const ::testing::TestParamInfo<Setup>& i) { return std::string(i.param.label); });

}  // namespace
