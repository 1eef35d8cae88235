// The printer through the real zk binary and ROMs: what a QL program prints to prtt reaches
// the command translated through the operating system's table, JS's own or one set by TRA.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/basic_script.h"
#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class PrinterRun : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-prt-e2e"};
    void SetUp() override
    {
        root = scratch.path();
    }
    // Runs the program on `sysrom` with the printer command writing to a file; what the
    // command received. CLOSE waits for the command, so the file is complete at the end.
    ZkResult run(const std::string& sysrom, const std::string& program, ZkRun r = {})
    {
        std::string cfg = "ROMDIR=" + rom_dir() + "/\nSYSROM=" + sysrom + "\n";
        cfg += "PRINT=cat >" + (root / "printed").string() + "\n";
        return run_basic_script(root / "kavorc", cfg, program, std::move(r));
    }
    std::string printed() const { return slurp(root / "printed"); }

    fs::path root;
};

// A TRA table built by SuperBASIC at a: the flag, the one-to-one table at 6 that sends 'a'
// to 'A', and no multi-byte table.
const char kTraTable[] =
    "a=RESPR(300): POKE_W a,19195: POKE_W a+2,6: POKE_W a+4,0\n"
    "FOR i=0 TO 255: POKE a+6+i,i: NEXT i\n"
    "POKE a+6+CODE(\"a\"),CODE(\"A\")\n";
// Then 'c' sent to the multi-byte table at 262, whose one entry sends it as "<C>".
const char kMultiByte[] =
    "POKE a+6+CODE(\"c\"),0: POKE_W a+4,262\n"
    "POKE a+262,1: POKE a+263,CODE(\"c\"): POKE a+264,CODE(\"<\"): POKE a+265,CODE(\"C\"): POKE a+266,CODE(\">\")\n";

TEST_F(PrinterRun, JsOwnTableLeavesTextAsItIs)
{
    REQUIRE_ROM("js_rom");
    run("js_rom", "OPEN #3,prtt\nPRINT #3,\"ft\"\nCLOSE #3\n");
    EXPECT_EQ(printed(), "ft\n");
}

TEST_F(PrinterRun, JsOwnTableCarriesEveryCode)
{
    REQUIRE_ROM("js_rom");
    run("js_rom", "OPEN #3,prtt\nFOR i=1 TO 255: PRINT #3,CHR$(i);\nCLOSE #3\n");
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(printed(), all);
}

TEST_F(PrinterRun, MinervaTranslatesThroughATableSetByTra)
{
    REQUIRE_ROM("minerva_rom");
    struct Case {
        std::string table, device, want;
    } cases[] = {
        {kTraTable, "prtt", "Abc\n"},
        {std::string(kTraTable) + kMultiByte, "prtt", "Ab<C>\n"},
        {std::string(kTraTable) + kMultiByte, "prt", "abc\n"},  // without t nothing is translated
    };
    for (const Case& c : cases) {
        fs::remove(root / "printed");
        run("minerva_rom", c.table + "TRA a\nOPEN #3," + c.device + "\nPRINT #3,\"abc\"\nCLOSE #3\n");
        EXPECT_EQ(printed(), c.want) << c.table << c.device;
    }
}

// The line that shows a command given with the name goes to standard error in the
// terminal's character set, never into the QL's output.
TEST_F(PrinterRun, CommandLineIsShownOnStandardErrorInUtf8)
{
    REQUIRE_ROM("js_rom");
    ZkRun r;
    r.args = {"-v", "2"};
    r.env["LC_ALL"] = std::nullopt;
    r.env["LC_CTYPE"] = std::nullopt;
    r.env["LANG"] = "C.UTF-8";
    ZkResult res = run("js_rom", "OPEN #3,\"prt_-s\"\nPRINT #3,\"squeezed\"\nCLOSE #3\n", r);
    EXPECT_EQ(printed(), "squeezed\n");
    const std::string line = "zk: executing command \xC2\xB4" "cat >" + (root / "printed").string() + " -s\xC2\xB4";
    std::vector<std::string> err = lines_of(res.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), line), 2) << res.err;
    EXPECT_EQ(res.out.find("executing command"), std::string::npos) << res.out;
}

}  // namespace
