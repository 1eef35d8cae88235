// PTY channels of the real zk with both ROMs: host programs whose output SuperBASIC reads to
// its end, programs fed from the QL, K at close, a missing program, no program outliving zk,
// and the rate of 1 MB through a channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/basic_script.h"
#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// zk in script mode on the ROM of the test, with a scratch directory for its files.
class PtyRun : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-pty-e2e"};
    virtual const char* rom() const = 0;
    void SetUp() override
    {
        REQUIRE_ROM(rom());
        dir = scratch.path();
    }
    std::string config() const { return "ROMDIR=" + rom_dir() + "\nSYSROM=" + rom() + "\n"; }
    ZkResult basic(const std::string& program) { return run_basic_script(dir + "/kavorc", config(), program); }
    // zk started for a test that talks to it while it runs.
    ZkRun live() const { return script_mode_run(dir + "/kavorc", config()); }
    std::string script(const std::string& name, const std::string& body) const
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    static bool wait_for(const std::function<bool()>& cond, int timeout_ms = 10000)
    {
        auto until = Clock::now() + std::chrono::milliseconds(test_time::scaled_ms(timeout_ms));
        while (Clock::now() < until) {
            if (cond()) return true;
            usleep(10000);
        }
        return cond();
    }
    std::string dir;
};

class PtyE2E : public PtyRun, public ::testing::WithParamInterface<const char*> {
protected:
    const char* rom() const override { return GetParam(); }
};

// A SuperBASIC program with a PTY channel, and lines it must print.
struct PtyOutputCase {
    const char* label;
    const char* program;
    std::vector<const char*> lines;
};

const PtyOutputCase kPtyOutputCases[] = {
    {"InputReadsWhatEchoPrints", "OPEN_IN #4,\"ptyc_echo hello\": INPUT #4,a$: PRINT \"[\";a$;\"]\"\n", {"[hello]"}},
    // Raw: every line arrives as the program wrote it, with no CR of the terminal's. (Right
    // after the last line the program may not have gone yet: EOF can still be false then,
    // and the next INPUT meets the end instead.)
    {"ReadingAWholeOutputFinishes",
     "OPEN_IN #4,\"pty_seq 1 300\"\n"
     "n=0: REPeat l: INPUT #4,a$: n=n+1: IF EOF(#4) THEN EXIT l\n"
     "PRINT \"lines \";n;\" last \";a$;\" \";CODE(a$(LEN(a$)))\n"
     "CLOSE #4\n",
     {"lines 300 last 300 48"}},
    {"ModeCGivesEachLineOnce",
     "OPEN_IN #4,\"ptyc_seq 1 40\"\n"
     "n=0: b=0: REPeat l: INPUT #4,a$: n=n+1: b=b+(a$=\"\"): IF EOF(#4) THEN EXIT l\n"
     "PRINT \"lines \";n;\" blank \";b;\" last \";a$\n"
     "CLOSE #4\n",
     {"lines 40 blank 0 last 40"}},
    // true ends at once; the PRINTs after it must not wait for ever for a reader.
    {"APrintToAProgramThatHasGoneEnds",
     "OPEN #4,\"pty_true\"\n"
     "REPeat w: IF EOF(#4) THEN EXIT w\n"
     "FOR i=1 TO 2000: PRINT #4,\"nobody reads this\"\n"
     "PRINT \"after the prints\"\n",
     {"end of file", "after the prints"}},
};

class PtyOutput : public PtyRun, public ::testing::WithParamInterface<std::tuple<const char*, PtyOutputCase>> {
protected:
    const char* rom() const override { return std::get<0>(GetParam()); }
};

TEST_P(PtyOutput, PrintsWhatTheProgramGave)
{
    const PtyOutputCase& c = std::get<1>(GetParam());
    ZkResult r = basic(c.program);
    for (const char* line : c.lines) EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Roms, PtyOutput,
                         ::testing::Combine(::testing::Values("js_rom", "minerva_rom"), ::testing::ValuesIn(kPtyOutputCases)),
                         [](const ::testing::TestParamInfo<PtyOutput::ParamType>& i) {
                             return std::string(std::get<0>(i.param)) + "_" + std::get<1>(i.param).label;
                         });

TEST_P(PtyE2E, SortGetsWhatTheQlWrites)
{
    std::string sorted = dir + "/sorted";
    // The terminal echoes the three lines; once they are read, the channel ends with sort.
    ZkResult r = basic("OPEN #4,\"pty_sort -o " + sorted + "\"\n"
                       "PRINT #4,\"pear\": PRINT #4,\"apple\": PRINT #4,\"fig\": PRINT #4,CHR$(4);\n"
                       "INPUT #4,a$,b$,c$\n"
                       "REPeat l: IF EOF(#4) THEN EXIT l\n"
                       "PRINT \"sorted\": CLOSE #4\n");
    EXPECT_TRUE(has_line(r.out, "sorted")) << r.out;
    EXPECT_EQ(slurp(sorted), "apple\nfig\npear\n") << r.out;
}

TEST_P(PtyE2E, KInterruptsTheProgramAtClose)
{
    std::string mark = dir + "/interrupted";
    std::string s = script("k.sh", "trap '' HUP\ntrap 'echo yes > " + mark + "; exit 0' INT\necho ready\n"
                                   "while :; do sleep 0.05; done\n");
    ZkChild zk(live());
    zk.send("OPEN #4,\"ptykc_" + s + "\": INPUT #4,a$: PRINT a$: CLOSE #4: PRINT \"closed\"\n");
    ASSERT_TRUE(zk.wait_for_line("closed", 20000)) << zk.out();
    EXPECT_TRUE(has_line(zk.out(), "ready")) << zk.out();
    EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(mark); }));
    zk.finish();
}

// A program that reads nothing for a while: the terminal fills, the QL's PRINTs wait as
// "not complete" instead of stopping the emulator, and every byte arrives once, also where
// the terminal took only part of a string.
TEST_P(PtyE2E, SlowReaderGetsEveryByteOnce)
{
    std::string out = dir + "/slow.out";
    std::string s = script("slow.sh", "stty raw -echo\nsleep 1\nexec cat > " + out + "\n");
    ZkChild zk(live());
    zk.send("OPEN #4,\"pty_" + s + "\": x$=FILL$(\"x\",999)&\"y\": FOR i=1 TO 30: PRINT #4,x$\nPRINT \"sent\"\n");
    ASSERT_TRUE(zk.wait_for_line("sent", 30000)) << zk.out();
    std::string want;
    for (int i = 0; i < 30; ++i) want += std::string(999, 'x') + "y\n";
    EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) >= want.size(); }));
    zk.send("CLOSE #4\n");
    zk.finish();
    EXPECT_EQ(slurp(out), want);
}

TEST_P(PtyE2E, MissingProgramIsNotFound)
{
    auto start = Clock::now();
    ZkResult r = basic("OPEN #4,\"pty_no-such-program-anywhere\"\n");
    EXPECT_NE(r.out.find("not found"), std::string::npos) << r.out;
    EXPECT_LT(Clock::now() - start, test_time::scaled(std::chrono::seconds(15)));
}

TEST_P(PtyE2E, NoProgramOutlivesZk)
{
    std::string pidfile = dir + "/pid";
    std::string s = script("stay.sh", "trap '' HUP TERM INT\necho $$ > " + pidfile + "\necho ready\n"
                                      "while :; do sleep 0.05; done\n");
    ZkResult r = basic("OPEN #4,\"pty_" + s + "\": INPUT #4,a$: PRINT a$\nOPEN #5,\"pty_sleep 1000\"\n");
    pid_t pid = 0;
    std::ifstream(pidfile) >> pid;
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_TRUE(wait_for([&] { return kill(pid, 0) != 0; })) << "the program outlived zk";
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

// 1 MB from a host file through `cat` on a PTY channel, read line by line with INPUT.
TEST_P(PtyE2E, OneMegabyteThroughAChannel)
{
    std::string data = dir + "/megabyte";
    {
        std::ofstream f(data);
        std::string row(1023, 'm');
        for (int i = 0; i < 1024; ++i) f << row << '\n';
    }
    ZkChild zk(live());
    zk.send("PRINT \"ready\"\n");
    ASSERT_TRUE(zk.wait_for_line("ready", 20000)) << zk.out();
    auto start = Clock::now();
    zk.send("OPEN_IN #4,\"pty_cat " + data + "\": t=0: REPeat l: INPUT #4,a$: t=t+LEN(a$)+1: IF EOF(#4) THEN EXIT l\n");
    zk.send("PRINT \"kilobytes \";t/1024\n");
    // The terminal passes the file as cat wrote it, line feeds and all.
    ASSERT_TRUE(zk.wait_for_line("kilobytes 1024", 120000)) << zk.out();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double rate = 1048576.0 / seconds;
    std::printf("[ rate     ] %s: 1 MB through a PTY channel in %.2f s, %.0f bytes/s\n", GetParam(), seconds, rate);
    RecordProperty("bytes_per_second", static_cast<int>(rate));
    zk.finish();
}

INSTANTIATE_TEST_SUITE_P(Roms, PtyE2E, ::testing::Values("js_rom", "minerva_rom"));

}  // namespace
