// PTY channels: host programs on pseudo-terminals, read to their end, fed from the channel,
// interrupted at close, and none left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/process.h"
#include "devices/line_io.h"
#include "devices/pty.h"
#include "host/settings.h"
#include "support/scratch_dir.h"
#include "time_scale.h"

namespace {

// The PTY routines are given their device index and do not use it.
constexpr int kDevice = 0;

using Clock = std::chrono::steady_clock;

class Pty : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-pty"};
    void SetUp() override
    {
        verbose = 0;
        dir = scratch.path();
    }
    void TearDown() override
    {
        while (pty_channels.list) pty_close(kDevice, pty_channels.list->sd);
        pty_exit();
        reap_children();
    }
    // Opens a channel as the name PTY<letters>_<command> would.
    SERDEV* open(const char* command, long job = kJobWatch, long xlate = kXlateRaw)
    {
        pty_channels.name[0].i = job;
        pty_channels.name[1].i = xlate;
        pty_channels.name[2].s = command;
        void* priv = nullptr;
        last_error = pty_open(kDevice, &priv);
        return static_cast<SERDEV*>(priv);
    }
    // Everything the channel gives until its end of file (or the time runs out).
    static std::string read_to_end(SERDEV* sd, int timeout_ms = 10000, bool* ended = nullptr)
    {
        std::string got;
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        char buf[512];
        while (Clock::now() < until) {
            int r = ser_read(sd, buf, sizeof buf);
            if (r > 0) {
                got.append(buf, static_cast<size_t>(r));
            } else if (r == 0 || r == QERR_EF) {
                if (ended) *ended = true;
                return got;
            } else if (r == QERR_NC) {
                usleep(2000);
            } else {
                ADD_FAILURE() << "read error " << r;
                return got;
            }
        }
        return got;
    }
    static bool wait_for_file(const std::string& path, int timeout_ms = 10000)
    {
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < until) {
            if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
            usleep(5000);
        }
        return false;
    }
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    std::string dir;
    int last_error = 0;
};

TEST_F(Pty, OutputOfACommandEndsWithEndOfFile)
{
    SERDEV* sd = open("seq 1 2000");
    ASSERT_NE(sd, nullptr) << last_error;
    bool ended = false;
    std::string out = read_to_end(sd, 10000, &ended);
    EXPECT_TRUE(ended);
    std::string want;
    for (int i = 1; i <= 2000; ++i) want += std::to_string(i) + "\n";  // as the program wrote them
    EXPECT_TRUE(out == want) << out.size() << " bytes, " << std::count(out.begin(), out.end(), '\r') << " CRs";
    EXPECT_EQ(ser_pend(sd), QERR_EF);
    pty_close(kDevice, sd);
}

TEST_F(Pty, ModeCDeliversLineFeeds)
{
    SERDEV* sd = open("echo hello", kJobWatch, kXlateCrLf);
    ASSERT_NE(sd, nullptr);
    // The line arrives once: the terminal adds no CR of its own that would become a second LF.
    EXPECT_EQ(read_to_end(sd), "hello\n");
    pty_close(kDevice, sd);
}

TEST_F(Pty, AWriteToAProgramThatHasGoneIsTheEndOfFile)
{
    SERDEV* sd = open("true");
    ASSERT_NE(sd, nullptr) << last_error;
    bool ended = false;
    read_to_end(sd, 10000, &ended);
    ASSERT_TRUE(ended);
    // Nobody reads the terminal any more: a write is the end, at once and every time after,
    // however much the terminal's buffer could still take.
    char text[32] = "nobody reads this any more";
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(ser_write(sd, text, sizeof text), QERR_EF) << "write " << i;
    pty_close(kDevice, sd);
}

TEST_F(Pty, EndOfFileAsSoonAsTheProgramHasClosedItsSide)
{
    // The program closes its terminal and lives on: the channel is at its end once the last
    // line is read, without waiting for the program to go.
    const std::string prog = script("closer", "echo last line\nexec >/dev/null 2>&1 </dev/null\nexec sleep 30\n");
    SERDEV* sd = open(prog.c_str(), kJobInterrupt);
    ASSERT_NE(sd, nullptr) << last_error;
    bool ended = false;
    EXPECT_EQ(read_to_end(sd, 10000, &ended), "last line\n");
    EXPECT_TRUE(ended);
    EXPECT_EQ(ser_pend(sd), QERR_EF);
    pty_close(kDevice, sd);
}

TEST_F(Pty, WithoutACommandTheShellRuns)
{
    SERDEV* sd = open("");
    ASSERT_NE(sd, nullptr);
    ASSERT_NE(sd->w, nullptr);
    EXPECT_EQ(sd->w->command, "/bin/sh");
    std::string cmd = "echo $((6*7)) > " + dir + "/answer; exit\n";
    EXPECT_EQ(ser_write(sd, cmd.data(), static_cast<int>(cmd.size())), static_cast<int>(cmd.size()));
    read_to_end(sd);
    std::string answer;
    std::ifstream(dir + "/answer") >> answer;
    EXPECT_EQ(answer, "42");
    pty_close(kDevice, sd);
}

TEST_F(Pty, TheProgramGetsWhatTheChannelWritesAndItsOwnTerm)
{
    std::string term_before = getenv("TERM") ? getenv("TERM") : "<none>";
    std::string s = script("t.sh", "echo \"$TERM\" > " + dir + "/term\nexec cat > " + dir + "/in\n");
    SERDEV* sd = open(s.c_str());
    ASSERT_NE(sd, nullptr);
    std::string text = "pear\napple\n\x04";  // Ctrl-D: the end of the terminal's input
    EXPECT_EQ(ser_write(sd, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    read_to_end(sd);
    std::string in;
    std::getline(std::ifstream(dir + "/in"), in, '\0');
    EXPECT_EQ(in, "pear\napple\n");
    std::string term;
    std::ifstream(dir + "/term") >> term;
    EXPECT_EQ(term, "vt100");
    EXPECT_EQ(getenv("TERM") ? std::string(getenv("TERM")) : "<none>", term_before);  // the program's alone
    pty_close(kDevice, sd);
}

TEST_F(Pty, CommandThatDoesNotExistFailsTheOpen)
{
    auto start = Clock::now();
    SERDEV* sd = open("no-such-program-here -x");
    EXPECT_EQ(sd, nullptr);
    EXPECT_EQ(last_error, QERR_NF);
    EXPECT_EQ(pty_channels.list, nullptr);
    EXPECT_LT(Clock::now() - start, test_time::scaled(std::chrono::seconds(3)));
}

TEST_F(Pty, KInterruptsTheProgramAtClose)
{
    std::string mark = dir + "/int";
    std::string s = script("k.sh", "trap '' HUP\ntrap 'echo int > " + mark + "; exit 0' INT\necho ready\nwhile :; do sleep 0.05; done\n");
    SERDEV* sd = open(s.c_str(), kJobInterrupt);
    ASSERT_NE(sd, nullptr);
    std::string got;
    auto until = Clock::now() + std::chrono::seconds(10);
    while (got.find("ready") == std::string::npos && Clock::now() < until) {
        char buf[64];
        int r = ser_read(sd, buf, sizeof buf);
        if (r > 0) got.append(buf, static_cast<size_t>(r));
        else usleep(2000);
    }
    ASSERT_NE(got.find("ready"), std::string::npos);
    pty_close(kDevice, sd);
    EXPECT_TRUE(wait_for_file(mark));
}

TEST_F(Pty, ExitEndsProgramsThatIgnoreTheHangup)
{
    std::string pidfile = dir + "/pid";
    std::string s = script("stay.sh", "trap '' HUP TERM\necho $$ > " + pidfile + "\nwhile :; do sleep 0.05; done\n");
    SERDEV* sd = open(s.c_str());
    ASSERT_NE(sd, nullptr);
    ASSERT_TRUE(wait_for_file(pidfile));
    pid_t pid = 0;
    std::ifstream(pidfile) >> pid;
    ASSERT_GT(pid, 0);
    pty_close(kDevice, sd);  // a hangup the program does not mind
    EXPECT_EQ(kill(pid, 0), 0);
    pty_exit();
    EXPECT_NE(kill(pid, 0), 0);  // gone and reaped
}

// A forked copy of the emulator ends without touching the original's programs.
TEST_F(Pty, ForkedCopyLeavesTheProgramsAlone)
{
    SERDEV* sd = open("sleep 30");
    ASSERT_NE(sd, nullptr);
    pid_t program = sd->w->pid;
    pid_t copy = fork();
    if (copy == 0) {
        pty_forget_programs();
        pty_exit();
        _exit(0);
    }
    ASSERT_GT(copy, 0);
    int status = 0;
    waitpid(copy, &status, 0);
    EXPECT_EQ(kill(program, 0), 0);  // still running
    EXPECT_EQ(waitpid(program, &status, WNOHANG), 0);
    pty_close(kDevice, sd);
}

TEST_F(Pty, JobControlIDoesNotMarkTheEnd)
{
    SERDEV* watched = open("true");
    ASSERT_NE(watched, nullptr);
    SERDEV* ignored = open("true", kJobIgnore);
    ASSERT_NE(ignored, nullptr);
    auto until = Clock::now() + std::chrono::seconds(10);
    while ((watched->w->pid > 0 || ignored->w->pid > 0) && Clock::now() < until) {
        reap_children();
        usleep(2000);
    }
    EXPECT_EQ(watched->killed, 1);
    EXPECT_EQ(ignored->killed, 0);
    pty_close(kDevice, watched);
    pty_close(kDevice, ignored);
}

}  // namespace
