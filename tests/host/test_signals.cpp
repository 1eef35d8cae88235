// Timer housekeeping, idling, the signal handlers, child processes and the small host
// services of the signal and diagnostics code.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "host/process.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "harness.h"
#include "host/settings.h"
#include "hw/diagnostics.h"
#include "hw/zx8302.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "hw/frame_tick.h"
#include "support/env_var.h"
#include "support/scratch_dir.h"
#include "x11/pointer.h"
#include "qdos/script_channel.h"
#include "host/services.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A machine with the standard screen at 0x20000 and its change table.
class Screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};
        vm_setscreen();
        std::memset(screen_changes.scrModTable, 0, static_cast<size_t>(screen_changes.sct_size));
    }
    std::vector<int> marked() const
    {
        std::vector<int> pages;
        for (int i = 0; i < screen_changes.sct_size; ++i)
            if (screen_changes.scrModTable[i]) pages.push_back(i);
        return pages;
    }
    TestMachine m;
};

TEST_F(Screen, ChangedMemoryMarksEveryScreenPageTheRangeTouches)
{
    ASSERT_EQ(screen_changes.sct_size, 8);
    // From the middle of page 1 to the middle of page 3.
    ChangedMemory(0x21800, 0x23800);
    EXPECT_EQ(marked(), (std::vector<int>{1, 2, 3}));
    // Earlier marks survive a later report.
    ChangedMemory(0x27FFF, 0x28000);
    EXPECT_EQ(marked(), (std::vector<int>{1, 2, 3, 7}));
}

TEST_F(Screen, ChangedMemoryIgnoresWhatIsNotScreen)
{
    ChangedMemory(0x10000, 0x20000);  // ends where the screen starts
    ChangedMemory(0x28000, 0x30000);  // starts where it ends
    ChangedMemory(0x24000, 0x24000);  // empty
    EXPECT_TRUE(marked().empty());
    // A range that covers the screen and more marks all of it, and nothing past it.
    screen_changes.scrModTable[screen_changes.sct_size] = 0;
    ChangedMemory(0x1F000, 0x40000);
    EXPECT_EQ(marked().size(), 8u);
    EXPECT_EQ(screen_changes.scrModTable[screen_changes.sct_size], 0);
    // Page kinds are not touched: the bus keeps marking as before.
    EXPECT_EQ(page_kind(0x20000), kPageRam);
}

class Tick : public ::testing::Test {
protected:
    void SetUp() override
    {
        ticks.refresh_countdown = 5;
        ticks.flush_screen = 0;
        ticks.housekeeping = 0;
        zx8302.int_control = 0;
        zx8302.int_status = 0;
        settings.script = 1;
    }
    void TearDown() override
    {
        settings.script = 0;
        cpu.pendingInterrupt = 0;
        zx8302.int_control = 0;
        zx8302.int_status = 0;
    }
    TestMachine m;
};

TEST_F(Tick, ScreenFlushIsRequestedOnTheSixthTick)
{
    for (int tick = 1; tick <= 5; ++tick) {
        doPoll = 1;
        dosignal();
        EXPECT_EQ(doPoll, 0);
        EXPECT_EQ(ticks.flush_screen, 0) << tick;
    }
    dosignal();
    EXPECT_EQ(ticks.flush_screen, 1);
    // Without a refresh the request stays.
    for (int i = 0; i < 100; ++i) dosignal();
    EXPECT_EQ(ticks.flush_screen, 1);
    EXPECT_EQ(ticks.refresh_countdown, -1);
}

TEST_F(Tick, SlowHousekeepingRunsEvery27thTick)
{
    std::vector<int> resets;
    for (int tick = 1; tick <= 60; ++tick) {
        dosignal();
        if (ticks.housekeeping == 0) resets.push_back(tick);
    }
    EXPECT_EQ(resets, (std::vector<int>{27, 54}));
}

TEST_F(Tick, EveryTickRaisesTheFrameInterruptWhenArmed)
{
    WriteInt(0x08);
    dosignal();
    EXPECT_EQ(cpu.pendingInterrupt, 2);
    EXPECT_EQ(IntRead(), 0x08);
    cpu.pendingInterrupt = 0;
    dosignal();  // not re-armed
    EXPECT_EQ(cpu.pendingInterrupt, 0);
}

TEST(Switches, CpuHogAndMinIdle)
{
    short saved = settings.cpu_hog;
    EXPECT_EQ(toggle_hog(0), 0);
    EXPECT_EQ(ticks.idle_passes, 5);
    EXPECT_EQ(toggle_hog(-1), 0);
    EXPECT_EQ(toggle_hog(1), 1);
    EXPECT_EQ(ticks.idle_passes, 20000);
    EXPECT_EQ(settings.cpu_hog, 1);
    EXPECT_EQ(toggle_hog(-1), 1);
    toggle_hog(saved);
}

TEST(Switches, RomBreakMakesTheRomAreaWritable)
{
    TestMachine m;
    m.set_kind(0, 0x18000, kPageRom);
    poke_w(0x1000, 0x4E75);
    EXPECT_EQ(allow_rom_break(-1), 0);
    WriteWord(0x1000, 0x4AFC);
    EXPECT_EQ(peek_w(0x1000), 0x4E75);
    EXPECT_EQ(allow_rom_break(1), 1);
    WriteWord(0x1000, 0x4AFC);
    EXPECT_EQ(peek_w(0x1000), 0x4AFC);
    EXPECT_EQ(page_kind(0x17FFF), kPageRam);
    EXPECT_EQ(page_kind(0x18000), kPageRam);  // the harness's RAM beyond stays as it was
    EXPECT_EQ(allow_rom_break(0), 0);
    EXPECT_EQ(page_kind(0x0000), kPageRom);
    EXPECT_EQ(page_kind(0x17000), kPageRom);
    WriteWord(0x1000, 0x1234);
    EXPECT_EQ(peek_w(0x1000), 0x4AFC);
}

TEST(Diagnostics, DbgInfoFormat)
{
    TestMachine m;
    m.start(0x1234, 0x8000);
    for (int i = 0; i < 8; ++i) {
        cpu.reg[i] = 0x100 + i;
        cpu.reg[8 + i] = static_cast<int32_t>(0xA000 + i);
    }
    cpu.reg[15] = 0x7FF0;
    cpu.usp = 0x3000;
    cpu.code = 0x4E75;
    testing::internal::CaptureStdout();
    DbgInfo();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string expect =
        "DebugInfo: PC=1234, code=4e75, SupervisorMode: yes USP=3000 SSp=7ff0 A7=7ff0\n"
        "Register Dump:\t Dn\t\tAn\n";
    for (int i = 0; i < 8; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%d\t\t%8x\t%8x\n", i, 0x100 + i, i < 7 ? 0xA000 + i : 0x7FF0);
        expect += line;
    }
    EXPECT_EQ(out, expect);

    // In user mode A7 is the user stack pointer, and the supervisor one is kept aside.
    cpu.supervisor = 0;
    cpu.ssp = 0x9000;
    cpu.reg[15] = 0x2000;
    testing::internal::CaptureStdout();
    DbgInfo();
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SupervisorMode: no USP=2000 SSp=9000 A7=2000\n"), std::string::npos) << out;
}

TEST(Diagnostics, CoreDumpWritesTheFirstMegabyte)
{
    TestMachine m;
    poke_l(0, 0x12345678);
    poke_b(0xFFFFF, 0xAB);
    ScratchDir dir;
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    testing::internal::CaptureStderr();
    CoreDump();
    std::string out = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(out, "zk: memory dump saved as qlcore\n");
    std::ifstream f(dir.file("qlcore"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 0x100000u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x12);
    EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0xFFFFF]), 0xAB);
}

TEST(HostServices, CheckPendOnAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto t = Clock::now();
    EXPECT_EQ(check_pend(fds[0], 0), 0);  // nothing to read, and no waiting for it
    EXPECT_LT(ms_since(t), 50.0);
    EXPECT_EQ(check_pend(fds[1], 1), 1);
    EXPECT_EQ(check_pend(fds[0], 2), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(check_pend(fds[0], 0), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_pend(fds[0], 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zk: wrong mode for check_pend: 3\n");
    close(fds[1]);
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(check_pend(fds[0], 0), 1);  // end of file: a read would not block
    close(fds[0]);
    EXPECT_EQ(check_pend(fds[0], 0), 0);  // a closed descriptor is never ready
}

TEST(HostServices, ImpopenExpandsTildeOnlyAfterAFailure)
{
    ScratchDir home;
    home.write("rom", "abc");
    EnvVar h("HOME", home.path().c_str());
    int fd = impopen("~/rom", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    close(fd);
    EXPECT_LT(impopen("~/missing", O_RDONLY, 0), 0);
    EXPECT_LT(impopen(home.file("missing").c_str(), O_RDONLY, 0), 0);
}

TEST(HostServices, LibraryDirectoryInHome)
{
    ScratchDir home;
    EnvVar h("HOME", home.path().c_str());
    const char* found = zk_findx("zk");
    if (found) {
        EXPECT_NE(std::string(found).rfind(home.path(), 0), 0u);  // not in this home
    }
    home.mkdir("lib/kavo");
    found = zk_findx("zk");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), home.path() + "/lib/kavo");
}

// Standard input replaced by a pipe for the duration of a test.
class ScriptInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_stdin = dup(STDIN_FILENO);
        ASSERT_EQ(pipe(fds), 0);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        script_channel.read_enabled = 0;
    }
    void TearDown() override
    {
        if (fds[1] >= 0) close(fds[1]);
        dup2(saved_stdin, STDIN_FILENO);
        close(saved_stdin);
        script_channel.read_enabled = 0;
    }
    int saved_stdin = -1;
    int fds[2] = {-1, -1};
};

TEST_F(ScriptInput, NothingIsReadBeforeTheMachineIsReady)
{
    ASSERT_EQ(write(fds[1], "PRINT 1\n", 8), 8);
    char buf[16];
    EXPECT_EQ(script_pend(nullptr), QERR_NC);
    EXPECT_EQ(script_read(nullptr, buf, sizeof buf), 0);
    script_channel.read_enabled = 1;
    EXPECT_EQ(script_pend(nullptr), 0);
    ASSERT_EQ(script_read(nullptr, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "PRINT 1\n");
    EXPECT_EQ(script_pend(nullptr), QERR_NC);  // drained
    EXPECT_EQ(script_read(nullptr, buf, sizeof buf), QERR_NC);  // and a read does not wait
    close(fds[1]);
    fds[1] = -1;
    EXPECT_EQ(script_pend(nullptr), 0);  // end of file is "ready"
    // At the end of the script nothing more will come: the read waits, and zk is asked to end
    // in order at the end of the chunk.
    host_process.quit = 0;
    EXPECT_EQ(script_read(nullptr, buf, sizeof buf), QERR_NC);
    EXPECT_EQ(host_process.quit, 1);
    host_process.quit = 0;
}

TEST(Script, WriteKeepsTheOrderWithBufferedMessages)
{
    testing::internal::CaptureStdout();
    std::printf("message ");
    char text[] = "42\n";
    EXPECT_EQ(script_write(nullptr, text, 3), 3);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "message 42\n");
}

TEST(Script, ReadErrorBecomesAQdosError)
{
    // A directory on standard input: always "ready", and every read fails (EISDIR).
    int saved = dup(STDIN_FILENO);
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    dup2(dir, STDIN_FILENO);
    close(dir);
    script_channel.read_enabled = 1;
    char buf[4];
    testing::internal::CaptureStderr();
    int r = script_read(nullptr, buf, 4);
    std::string err = testing::internal::GetCapturedStderr();
    // A read of a directory is a bad parameter, and a known host error prints nothing.
    EXPECT_EQ(r, QERR_BP);
    EXPECT_EQ(err, "") << err;
    // Without standard input at all nothing is ever pending.
    close(STDIN_FILENO);
    EXPECT_EQ(script_read(nullptr, buf, 4), QERR_NC);
    dup2(saved, STDIN_FILENO);
    close(saved);
    script_channel.read_enabled = 0;
}

// Child processes registered through zk_fork.
struct Reaped {
    pid_t pid;
    unsigned long id;
    int status;
};
std::vector<Reaped> reaped;
void record(pid_t pid, unsigned long id, int status) { reaped.push_back({pid, id, status}); }

// Waits until the child has exited, leaving it to be reaped.
void wait_exited(pid_t pid)
{
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

TEST(Children, CleanupIsCalledOnceAfterTheChildExited)
{
    reaped.clear();
    pid_t pid = zk_fork(record, 42);
    if (pid == 0) _exit(7);
    ASSERT_GT(pid, 0);
    ASSERT_NE(host_process.children, nullptr);
    EXPECT_EQ(host_process.children->pid, pid);
    wait_exited(pid);
    EXPECT_TRUE(reaped.empty());  // nothing happens in the signal handler
    reap_children();
    ASSERT_EQ(reaped.size(), 1u);
    EXPECT_EQ(reaped[0].pid, pid);
    EXPECT_EQ(reaped[0].id, 42u);
    ASSERT_TRUE(WIFEXITED(reaped[0].status));
    EXPECT_EQ(WEXITSTATUS(reaped[0].status), 7);
    EXPECT_EQ(host_process.children, nullptr);
    reap_children();
    EXPECT_EQ(reaped.size(), 1u);
}

TEST(Children, NewestFirstAndUnknownChildrenAreReapedQuietly)
{
    reaped.clear();
    pid_t a = zk_fork(record, 1);
    if (a == 0) _exit(0);
    pid_t b = zk_fork(record, 2);
    if (b == 0) _exit(0);
    pid_t stranger = fork();
    if (stranger == 0) _exit(0);
    ASSERT_NE(host_process.children, nullptr);
    EXPECT_EQ(host_process.children->pid, b);
    EXPECT_EQ(host_process.children->next->pid, a);
    wait_exited(a);
    wait_exited(b);
    wait_exited(stranger);
    testing::internal::CaptureStdout();
    reap_children();
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // A child nobody registered (a forked copy of the emulator) is no news.
    EXPECT_EQ(out, "");
    ASSERT_EQ(reaped.size(), 2u);
    EXPECT_EQ(host_process.children, nullptr);
    EXPECT_EQ(waitpid(stranger, nullptr, WNOHANG), -1);  // reaped as well
}

// Runs one SchedulerCmd pass as QDOS's scheduler would call it: JSR to 0x14030.
void scheduler_pass()
{
    cpu.reg[15] = 0x7FFC;
    poke_l(0x7FFC, 0x1000);
    cpu.pc = host_pc(0x14032);
    cpu.code = 0xAAA9;
    SchedulerCmd();
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_hog = settings.cpu_hog;
        m.start(0x14030);
        poke_w(0x14030, 0xAAA9);
        handler_table[0xAAA9] = SchedulerCmd;
        settings.script = 1;
        ticks.sched_passes = 0;
    }
    void TearDown() override
    {
        toggle_hog(saved_hog);
        settings.script = 0;
        ticks.sched_passes = 0;
    }
    TestMachine m;
    short saved_hog = 1;
};

TEST_F(Scheduler, ReturnsToTheSchedulerWithRegistersIntact)
{
    toggle_hog(1);
    for (int i = 0; i < 14; ++i) cpu.reg[i] = 0x1000 * i + 7;
    cpu.reg[15] = 0x7FFC;
    poke_l(0x7FFC, 0x1000);
    m.step(1);
    EXPECT_EQ(m.pc_addr(), 0x1000u);
    EXPECT_EQ(cpu.reg[15], 0x8000);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(cpu.reg[i], 0x1000 * i + 7) << i;
    EXPECT_EQ(ticks.sched_passes, 0);  // hogging: passes are not counted
}

TEST_F(Scheduler, ElsewhereTheHookWordIsIllegal)
{
    m.set_vector(4, 0x3000);
    m.load(0x2000, {0xAAA9});
    m.start(0x2000);
    m.step(1);
    EXPECT_EQ(m.pc_addr(), 0x3000u);
    EXPECT_EQ(peek_l(0x8000 - 4), 0x2000u);  // the frame points at the opcode
}

TEST_F(Scheduler, PassesAreCountedWhenNotHogging)
{
    toggle_hog(0);
    for (int i = 1; i <= 5; ++i) {
        scheduler_pass();
        EXPECT_EQ(ticks.sched_passes, i);
    }
    // A trap in between takes one pass back.
    sched_activity();
    EXPECT_EQ(ticks.sched_passes, 4);
    ticks.sched_passes = 0;
    sched_activity();
    EXPECT_EQ(ticks.sched_passes, 0);
}

TEST_F(Scheduler, IdleMachineCutsTheChunk)
{
    toggle_hog(0);
    ticks.sched_passes = 6;  // more passes than ticks.idle_passes in this tick; no timer runs here
    cpu.budget = 2000;
    scheduler_pass();
    EXPECT_EQ(cpu.budget, 5);
    EXPECT_EQ(cpu.saved_budget, 2000);
    EXPECT_EQ(pc_address(), 0x1000u);
}

// The timer and the idle wait need the real signal handlers; they run in a child process so
// that no SIGALRM reaches the other tests.
TEST(TimerDeathTest, FiftyTicksASecond)
{
    EXPECT_EXIT(
        {
            init_signals();
            init_timers();
            int ticks = 0;
            auto start = Clock::now();
            while (ms_since(start) < 500) {
                if (doPoll) {
                    doPoll = 0;
                    ++ticks;
                }
            }
            // 25 ticks; a loaded machine may merge a few signals, never add any.
            std::exit(ticks >= 18 && ticks <= 27 ? 0 : 100 + ticks);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TimerDeathTest, IdleSchedulerSleepsUntilTheNextTick)
{
    EXPECT_EXIT(
        {
            TestMachine m;
            toggle_hog(0);
            settings.script = 1;
            init_signals();
            init_timers();
            // 40 ticks of an idle QDOS: each tick is followed by a burst of scheduler passes.
            auto start = Clock::now();
            std::clock_t cpu0 = std::clock();
            int sleeps = 0;
            for (int i = 0; i < 400; ++i) {
                int before = ticks.sched_passes;
                auto t = Clock::now();
                scheduler_pass();
                if (before > ticks.idle_passes) {
                    ++sleeps;
                    // Woken by the next tick: 20 ms at most, with room for a busy machine.
                    if (ticks.sched_passes != 0 || ms_since(t) > 80) std::exit(2);
                }
            }
            double wall = ms_since(start);
            double cpu = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
            // 400 passes, one sleep after every seventh: about 57 ticks of 20 ms.
            if (sleeps < 50 || wall < 900 || wall > 3000) std::exit(3);
            std::exit(cpu < 0.2 * wall ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TimerDeathTest, StoppedProcessorSleepsUntilTheNextSignal)
{
    EXPECT_EXIT(
        {
            init_signals();
            init_timers();
            cpu.stopped = 1;
            doPoll = 0;
            std::clock_t cpu0 = std::clock();
            auto t = Clock::now();
            for (int i = 0; i < 25; ++i) {
                doPoll = 0;
                wait_while_stopped();
                if (!doPoll) std::exit(2);  // woken by something other than the tick
            }
            double wall = ms_since(t);
            double cpu = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
            if (wall < 400 || wall > 800) std::exit(3);
            // A quit request ends the wait at once.
            raise(SIGINT);
            wait_while_stopped();
            std::exit(cpu < 0.2 * wall && host_process.quit ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignalDeathTest, InterruptAndHangupAskForAnOrderlyExit)
{
    for (int sig : {SIGINT, SIGHUP, SIGUSR2}) {
        EXPECT_EXIT(
            {
                init_signals();
                raise(sig);
                std::exit(host_process.quit ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << sig;
    }
}

TEST(SignalDeathTest, PipeIsIgnoredAndChildExitsSetTheReaperFlag)
{
    EXPECT_EXIT(
        {
            init_signals();
            raise(SIGPIPE);
            pid_t pid = fork();
            if (pid == 0) _exit(0);
            for (int i = 0; i < 1000 && !host_process.reap_children; ++i) usleep(1000);
            std::exit(host_process.reap_children && !host_process.quit ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignalDeathTest, DialogFailureReport)
{
    EXPECT_EXIT(
        {
            init_signals();
            host_process.dialog_pid = 1234;
            raise(SIGUSR1);
            std::exit(host_process.dialog_pid == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignalDeathTest, FaultIsReportedWithStatus44)
{
    EXPECT_EXIT(
        {
            TestMachine m;
            settings.script = 1;
            init_signals();
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(44), "");
}

}  // namespace
