// SuperBASIC through the script console of the real zk binary: standard input is typed at
// the QL, console output comes back on standard output. Each case runs on every supported
// ROM set-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

const RomSetup kSetups[] = {
    {"js", "js_rom", nullptr},
    {"js_tk2", "js_rom", "tk2_rom"},
    {"minerva", "minerva_rom", nullptr},
};

// zk in script mode on the ROM set-up of the test.
class ScriptRun : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-script"};
    virtual const RomSetup& setup() const = 0;
    void SetUp() override
    {
        REQUIRE_ROM_SETUP(setup());
        home = scratch.path();
        config = home + "/kavorc";
        std::ofstream(config) << rom_config(setup());
    }

    ZkResult run(const std::vector<std::string>& args, const std::string& input,
                 const std::map<std::string, std::optional<std::string>>& env = {})
    {
        ZkRun r;
        r.args = args;
        r.input = input;
        r.env = env;
        r.env["HOME"] = home;
        r.env["KAVO_CFG"] = config;
        r.env["QL_ROM"] = std::nullopt;
        r.timeout_ms = 15000;
        return run_zk(r);
    }

    std::string home, config;
};

class ScriptConsole : public ScriptRun, public ::testing::WithParamInterface<RomSetup> {
protected:
    const RomSetup& setup() const override { return GetParam(); }
};

TEST_P(ScriptConsole, NumberedProgramThenRun)
{
    const char* program =
        "10 FOR i=1 TO 4\n"
        "20 PRINT i*i\n"
        "30 END FOR i\n"
        "40 PRINT \"total \";i\n"
        "RUN\n"
        "Kill_KAVO\n";
    ZkResult res = run({"-p"}, program);
    ASSERT_FALSE(res.timed_out) << res.out;
    EXPECT_EQ(res.status, 0);  // no status given
    EXPECT_TRUE(has_line(res.out, "exiting KAVO: Kill_KAVO 0")) << res.out;
    // SuperBASIC leaves the loop variable at the end value.
    EXPECT_TRUE(has_lines_in_order(res.out, {"1", "4", "9", "16", "total 4"})) << res.out;
}

TEST_P(ScriptConsole, EndOfInputEndsTheRunOnceTheProgramIsDone)
{
    // No Kill_KAVO: the program runs to its end after the input is used up, then the prompt
    // finds no more input and zk ends normally.
    const char* program =
        "10 FOR i=1 TO 3000: NEXT i\n"
        "20 PRINT \"done\"\n"
        "RUN\n";
    ZkResult res = run({"-p"}, program);
    ASSERT_FALSE(res.timed_out) << res.out;
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(has_line(res.out, "done")) << res.out;
    EXPECT_EQ(res.out.find("not complete"), std::string::npos) << res.out;
}

TEST_P(ScriptConsole, ForkedEmulatorRunsOnBesideTheParent)
{
    // Both copies carry on from the same line (a later line would go to whichever copy reads
    // it first): the child sees 0 and ends with 9, the parent sees the child's pid and ends
    // with 8. The two share standard output, so only whole lines are compared.
    ZkResult res = run({"-p"}, "x=Fork_KAVO: IF x=0 THEN Kill_KAVO 9: ELSE Kill_KAVO 8-(x<0)\n");
    ASSERT_FALSE(res.timed_out) << res.out;
    EXPECT_EQ(res.status, 8);
    EXPECT_TRUE(has_line(res.out, "exiting KAVO: Kill_KAVO 8")) << res.out;
    EXPECT_TRUE(has_line(res.out, "exiting KAVO: Kill_KAVO 9")) << res.out;
}

// PAUSE 50 is a wait of 50 frames, a second, that takes nothing of the script: the next line
// reaches SuperBASIC whole. The time is taken between the lines printed before and after.
TEST_P(ScriptConsole, PauseWaitsItsTimeAndLeavesTheNextLineWhole)
{
    ZkRun r;
    r.args = {"-p"};
    r.env = {{"HOME", home}, {"KAVO_CFG", config}, {"QL_ROM", std::nullopt}};
    r.input = "PRINT \"before\"\nPAUSE 50\nPRINT \"after\"\nKill_KAVO 3\n";
    ZkChild zk(r);
    ASSERT_TRUE(zk.wait_for_line("before", 15000)) << zk.out();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(zk.wait_for_line("after", 15000)) << zk.out();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ZkResult res = zk.finish();
    EXPECT_EQ(res.status, 3) << res.out;
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(res.out.find("bad name"), std::string::npos) << res.out;
}

// A run of the script console: the arguments, standard input, the environment, and the exit
// status and the lines, in this order, that it must give.
struct ConsoleCase {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::map<std::string, std::optional<std::string>> env;
    int status;
    std::vector<std::string> lines;
};

const ConsoleCase kConsoleCases[] = {
    {"PrintsTheResultAndEndsWithTheGivenStatus", {"-p"}, "PRINT 6*7\nKill_KAVO 3\n", {}, 3,
     {"42", "", "exiting KAVO: Kill_KAVO 3", ""}},
    {"KeywordsAnswerFromTheHost", {"-p", "foo", "bar"},
     "PRINT getXargC\n"
     "PRINT getXarg$(1)\n"
     "PRINT getXarg$(2)\n"
     "PRINT \"[\";getXarg$(3);\"]\"\n"
     "PRINT getXarg$(0)\n"
     "PRINT getXenv$(\"ZK_E2E_WORD\")\n"
     "PRINT \"[\";getXenv$(\"ZK_E2E_UNSET\");\"]\"\n"
     "PRINT SCR_XLIM;\"x\";SCR_YLIM\n"
     "PRINT getXres;\"x\";getYres\n"
     "PRINT KAVO_RELEASE$\n"
     "Kill_KAVO 7\n",
     {{"ZK_E2E_WORD", "hello world"}, {"ZK_E2E_UNSET", std::nullopt}}, 7,
     {"3", "foo", "bar", "[]", "zk", "hello world", "[]", "512x256", "512x256", "2017-02-19"}},
    {"KeywordsRejectWrongArguments", {"-p"}, "PRINT SCR_XLIM(1)\nPRINT getXarg$\nPRINT \"still here\"\nKill_KAVO 1\n", {}, 1,
     {"bad parameter", "bad parameter", "still here"}},
    {"ScriptOptionDeliversItsCommandThroughBoot", {"-s", "PRINT 5*5"}, "PRINT 6*6\nKill_KAVO 4\n", {}, 4, {"25", "36"}},
    // Nothing on standard input: the boot command alone runs and ends the emulator.
    {"BootOptionDeliversItsCommandThroughBoot", {"-p", "-b", "PRINT 8*8: Kill_KAVO 6"}, "", {}, 6, {"64"}},
    // Timed reads, in a program and at the prompt, give up after their time with nothing read
    // and leave the script's lines alone; a read without a timeout takes the next key of the
    // script as before. A PAUSE at the end of a running program does not end the run: the
    // program goes on to its end and zk ends when the prompt finds no more input.
    {"TimedReadsTakeNoScriptText", {"-p"},
     "PRINT \"[\";INKEY$(#0,25);\"]\"\n"
     "PRINT \"whole\"\n"
     "a$=INKEY$(-1)\n"
     "x\n"
     "PRINT \"key \";a$\n"
     "10 PRINT \"start\"\n"
     "20 PAUSE 25\n"
     "30 PRINT \"done\"\n"
     "RUN\n",
     {}, 0, {"[]", "whole", "key x", "start", "done"}},
};

class ScriptConsoleRuns : public ScriptRun, public ::testing::WithParamInterface<std::tuple<RomSetup, ConsoleCase>> {
protected:
    const RomSetup& setup() const override { return std::get<0>(GetParam()); }
};

TEST_P(ScriptConsoleRuns, EndsWithItsStatusAndItsLines)
{
    const ConsoleCase& c = std::get<1>(GetParam());
    ZkResult res = run(c.args, c.input, c.env);
    ASSERT_FALSE(res.timed_out) << "no answer; output so far:\n" << res.out;
    ASSERT_TRUE(res.exited) << res.out;
    EXPECT_EQ(res.status, c.status) << res.out;
    EXPECT_TRUE(has_lines_in_order(res.out, c.lines)) << res.out;
}

INSTANTIATE_TEST_SUITE_P(Roms, ScriptConsoleRuns, ::testing::Combine(::testing::ValuesIn(kSetups), ::testing::ValuesIn(kConsoleCases)),
                         [](const ::testing::TestParamInfo<ScriptConsoleRuns::ParamType>& i) {
                             return std::string(std::get<0>(i.param).label) + "_" + std::get<1>(i.param).label;
                         });

INSTANTIATE_TEST_SUITE_P(Roms, ScriptConsole, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<RomSetup>& i) { return std::string(i.param.label); });

// Minerva from QL_ROM with no configuration file, in script mode with the arguments.
ZkResult run_minerva(const std::vector<std::string>& args, const std::string& input)
{
    ZkRun r;
    r.args = args;
    r.input = input;
    r.env["QL_ROM"] = rom_path("minerva_rom");
    r.env["KAVO_CFG"] = "/nonexistent/zk-kavorc";
    r.timeout_ms = 15000;
    return run_zk(r);
}

// A larger screen exists only under Minerva; the screen-size keywords follow it.
TEST(ScriptConsoleMinerva, ScreenLimitsFollowTheGeometry)
{
    REQUIRE_ROM("minerva_rom");
    ZkResult res = run_minerva({"-p", "-g", "800x600"}, "PRINT SCR_XLIM;\"x\";SCR_YLIM\nKill_KAVO 2\n");
    ASSERT_FALSE(res.timed_out) << res.out;
    EXPECT_EQ(res.status, 2);
    EXPECT_TRUE(has_line(res.out, "800x600")) << res.out;
}

// A window that only the larger screen holds opens there; on the QL's own screen the ROM
// refuses it.
TEST(ScriptConsoleMinerva, LargeWindowsOpenOnALargeScreenOnly)
{
    REQUIRE_ROM("minerva_rom");
    const char* program =
        "OPEN #3,con_700x500a0x0\n"
        "PRINT #3,\"big\"\n"
        "OPEN #4,con_1000x500a0x0\n"
        "PRINT \"end\"\n"
        "Kill_KAVO 2\n";
    for (bool large : {true, false}) {
        std::vector<std::string> args = {"-p"};
        if (large) args.insert(args.end(), {"-g", "800x600"});
        ZkResult res = run_minerva(args, program);
        ASSERT_FALSE(res.timed_out) << res.out;
        EXPECT_EQ(res.status, 2);
        if (large) {
            EXPECT_TRUE(has_lines_in_order(res.out, {"big", "out of range", "end"})) << res.out;
        } else {
            EXPECT_TRUE(has_lines_in_order(res.out, {"out of range", "channel not open", "out of range", "end"}))
                << res.out;
        }
    }
}

}  // namespace
