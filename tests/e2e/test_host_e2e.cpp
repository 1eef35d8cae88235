// The real zk binary from the outside: missing ROM, help, configuration lookup, signals, and
// how much host CPU an idle machine takes.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

double idle_share(ZkRun r);

// A home directory of its own for every run, so that no ~/.kavorc of the user interferes.
class Host : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-e2e"};
    void SetUp() override
    {
        home = scratch.path();
    }

    std::string write_config(const std::string& text)
    {
        std::string path = home + "/kavorc";
        std::ofstream(path) << text;
        return path;
    }
    ZkRun base()
    {
        ZkRun r;
        r.env["HOME"] = home;
        r.env["QL_ROM"] = std::nullopt;
        r.env["KAVO_CFG"] = std::nullopt;
        return r;
    }
    // A machine running the JS ROM from QL_ROM, with the given configuration.
    // A booted machine that keeps running until a signal ends it: script mode (the tests have
    // no display) with standard input held open.
    ZkRun running(const std::string& config = "")
    {
        ZkRun r = base();
        r.env["QL_ROM"] = rom_path("js_rom");
        r.env["KAVO_CFG"] = write_config(config);
        r.args = {"-p"};
        r.keep_input_open = true;
        return r;
    }
    // The share of a core that an idle QL on `rom` takes with the configuration `cfg`, said on
    // standard output under `label` and recorded under the ROM's name and `property`.
    double idle_share_of(const char* rom, const std::string& cfg, const char* label, const char* property)
    {
        ZkRun r = running(cfg);
        r.env["QL_ROM"] = rom_path(rom);
        const double idle = idle_share(r);
        RecordProperty(std::string(rom) + property, std::to_string(idle * 100));
        std::printf("%s, %s: %.2f%% of one core\n", rom, label, idle * 100);
        EXPECT_GE(idle, 0.0);
        return idle;
    }

    std::string home;
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST_F(Host, NoRomEndsWithStatus2)
{
    ZkRun r = base();
    r.env["KAVO_CFG"] = write_config("ROMDIR=" + home + "/roms\nSYSROM=nothing\n");
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited) << res.err;
    EXPECT_EQ(res.status, 2);
    EXPECT_TRUE(contains(res.err, "zk: Could not find qdos ROM image, exiting\n")) << res.err;
    // What to do about it: the three ways to give a ROM.
    EXPECT_TRUE(contains(res.err, "(tried " + home + "/roms/nothing) give a ROM with -o FILE, the environment "
                                  "variable QL_ROM=FILE, or ROMDIR and SYSROM in ~/.config/zk/kavorc\n"))
        << res.err;
    EXPECT_TRUE(contains(res.err, "zk: *** QL Emulator v0.50 ***\nzk: release 2017-02-19\n")) << res.err;
    EXPECT_EQ(res.out, "");
}

TEST_F(Host, QlRomThatDoesNotLoadFallsBackToTheConfiguredRom)
{
    REQUIRE_ROM("js_rom");
    ZkRun r = base();
    r.env["QL_ROM"] = home + "/missing_rom";
    r.env["KAVO_CFG"] = write_config("ROMDIR=" + rom_dir() + "\nSYSROM=js_rom\n");
    r.args = {"-p"};
    r.keep_input_open = true;
    r.signals = {{500, SIGINT}};
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_FALSE(contains(res.err, "Could not find qdos ROM image"));
}

TEST_F(Host, WindowModeWithoutADisplayEndsWithStatus1)
{
    REQUIRE_ROM("js_rom");
    ZkRun r = running();
    r.args.clear();
    r.env["DISPLAY"] = std::nullopt;
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1);
    // It says what to do: name a display, or run without a window.
    EXPECT_TRUE(contains(res.err, "zk: no X display: DISPLAY is not set")) << res.err;
    EXPECT_TRUE(contains(res.err, "use -p to run without a window")) << res.err;
}

TEST_F(Host, HelpForQuestionMarkAndUnknownOptions)
{
    for (const char* opt : {"-Z", "-y"}) {
        ZkRun r = base();
        r.args = {opt};
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << opt;
        // An unknown option is one line on standard error, and a failure.
        EXPECT_EQ(res.status, 1) << opt;
        EXPECT_EQ(res.err, std::string("zk: unknown option ") + opt + " (zk -? lists the options)\n");
        EXPECT_EQ(res.out, "");
    }
    for (const char* opt : {"-?"}) {
        ZkRun r = base();
        r.args = {opt};
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << opt;
        EXPECT_EQ(res.status, 0) << opt;
        EXPECT_EQ(res.out.rfind("KAVO release 2017-02-19:\n\tusage: zk [options] arguments\n", 0), 0u)
            << opt << "\n" << res.out;
        EXPECT_TRUE(contains(res.out, "\t\t -f config_file      : read alternative config file\n")) << res.out;
        EXPECT_TRUE(contains(res.out, "\t\t -n                  : dont patch anything\n")) << res.out;
        EXPECT_TRUE(contains(res.out, "\n\t arguments: available through Superbasic commands\n")) << res.out;
        // Nothing was built: no banner.
        EXPECT_FALSE(contains(res.out, "QL Emulator")) << opt;
    }
}

TEST_F(Host, MissingConfigurationFileWarnsAndUsesTheDefaults)
{
    ZkRun r = base();
    std::string missing = home + "/no/such/kavorc";
    r.env["KAVO_CFG"] = missing;
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited);
    EXPECT_TRUE(contains(res.err, "zk: Warning: could not find " + missing + "\n")) << res.err;
    // With the defaults the system ROM is looked for as /ql/js_rom.
    EXPECT_TRUE(contains(res.err, " - rom name /ql/js_rom")) << res.err;
    EXPECT_EQ(res.status, 2);
}

TEST_F(Host, InterruptAndHangupEndTheProgramNormally)
{
    REQUIRE_ROM("js_rom");
    struct Case {
        int sig;
        std::vector<std::string> args;
    } cases[] = {{SIGINT, {"-p"}}, {SIGHUP, {"-p"}}, {SIGINT, {"-s", "PRINT 1"}}, {SIGHUP, {"-s", "PRINT 1"}}};
    for (const Case& c : cases) {
        ZkRun r = running();
        r.args = c.args;
        r.keep_input_open = true;
        r.signals = {{600, c.sig}};
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << c.sig << " term " << res.term_signal;
        EXPECT_EQ(res.status, 0) << c.sig << "\n" << res.out << res.err;
        EXPECT_TRUE(contains(res.out, "exiting")) << c.sig << "\n" << res.out;
        EXPECT_LT(res.wall_seconds, 5.0 * test_time::scale());
    }
}

TEST_F(Host, ASecondSignalWhileEndingSaysNothingMore)
{
    REQUIRE_ROM("js_rom");
    // A program on a pseudo-terminal that ignores the hang-up holds the end up for a second,
    // until it is killed: a signal that arrives meanwhile finds zk already ending.
    const std::string script = home + "/stubborn";
    std::ofstream(script) << "#!/bin/sh\ntrap '' HUP TERM INT\necho ready\nwhile :; do sleep 1; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ZkRun r = running();
    r.input = "OPEN #3,\"ptyc_" + script + "\"\nINPUT #3,a$\nPRINT \"child \";a$\n";
    ZkChild zk(r);
    ASSERT_TRUE(zk.wait_for_line("child ready", 30000)) << zk.out() << zk.err();
    ::kill(zk.pid(), SIGTERM);
    ASSERT_TRUE(zk.wait_for_line("exiting", 30000)) << zk.out();
    ::kill(zk.pid(), SIGTERM);
    ZkResult res = zk.finish();
    EXPECT_TRUE(res.exited) << res.term_signal;
    size_t said = 0;
    for (size_t at = res.out.find("exiting"); at != std::string::npos; at = res.out.find("exiting", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << res.out;
}

TEST_F(Host, BrokenPipeDoesNotEndTheProgram)
{
    REQUIRE_ROM("js_rom");
    ZkRun r = running();
    r.signals = {{400, SIGPIPE}, {800, SIGINT}};
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(contains(res.out, "exiting"));
    EXPECT_GE(res.wall_seconds, 0.75);  // still running when SIGINT came
}

TEST_F(Host, FatalSignalsAreReportedWithStatus44)
{
    REQUIRE_ROM("js_rom");
    for (int sig : {SIGSEGV, SIGQUIT, SIGBUS, SIGILL}) {
        ZkRun r = running();
        r.signals = {{500, sig}};
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << sig << " term " << res.term_signal;
        EXPECT_EQ(res.status, 44) << sig;
        EXPECT_TRUE(contains(res.out, "Terminate on signal " + std::to_string(sig) + "\n")) << res.out;
        EXPECT_TRUE(contains(res.out, "This may be due to an internal error,\na feature not emulated or an 68000 "
                                      "exception\nthat typically occurs only when QDOS is unrecoverably\nout of "
                                      "control\nFATAL error, PC may not be displayed correctly\n"))
            << res.out;
        EXPECT_TRUE(contains(res.out, "DebugInfo: PC=")) << res.out;
        EXPECT_TRUE(contains(res.out, "Register Dump:\t Dn\t\tAn\n")) << res.out;
        EXPECT_TRUE(contains(res.out, "\n7\t\t")) << res.out;  // all eight register lines
    }
}

TEST_F(Host, ManualBrowserWithoutLibraryDirectory)
{
    ZkRun r = base();
    r.args = {"-??"};
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    if (std::filesystem::exists("/usr/local/lib/kavo") || std::filesystem::exists("/usr/lib/kavo") ||
        std::filesystem::exists("/usr/local/kavo/lib"))
        GTEST_SKIP() << "a library directory is installed on this machine";
    EXPECT_EQ(res.err, "zk: Failed to execute browser\n");
    EXPECT_EQ(res.out, "");
}

// The RAM top and the screen position that start-up derives from the ROM, the RAM size and
// the screen size, as the ROM initialisation reports them at verbosity 3.
TEST_F(Host, MemoryLayoutFollowsTheRom)
{
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("minerva_rom");
    struct Case {
        const char* rom;
        const char* argv0;
        std::vector<std::string> args;
        const char* config;
        const char* expect;
        bool too_big;
    } cases[] = {
        // QDOS knows 4 MB at most.
        {"js_rom", "zk", {"-r", "8"}, "", "ux RAMTOP 4194304, sys.ramt 4194304, qlscreen at 131072", false},
        {"js_rom", "zk", {"-r", "640"}, "", "ux RAMTOP 655360, sys.ramt 655360, qlscreen at 131072", false},
        // Minerva takes up to 16 MB.
        {"minerva_rom", "zk", {}, "RAMTOP=32768\n", "ux RAMTOP 16777216, sys.ramt 16777216, qlscreen at 131072", false},
        // 800x600 needs 120000 bytes: the screen goes to 0x3E0000 and RAM ends there.
        {"minerva_rom", "zkxxx", {}, "", "ux RAMTOP 4063232, sys.ramt 4063232, qlscreen at 4063232", false},
        // ... unless that leaves too little RAM below it.
        {"minerva_rom", "zkxxx", {"-r", "256"}, "", "ux RAMTOP 262144, sys.ramt 262144, qlscreen at 131072", true},
    };
    for (const Case& c : cases) {
        ZkRun r = base();
        r.argv0 = c.argv0;
        r.env["KAVO_CFG"] = write_config("ROMDIR=" + rom_dir() + "\nSYSROM=" + c.rom + "\n" + c.config);
        r.args = c.args;
        r.args.insert(r.args.end(), {"-v", "3", "-s", "Kill_KAVO 0"});
        ZkResult res = run_zk(r);
        ASSERT_TRUE(res.exited) << c.argv0;
        EXPECT_EQ(res.status, 0) << c.argv0 << res.out;
        EXPECT_TRUE(contains(res.out, c.expect)) << c.rom << " " << c.argv0 << "\n" << res.out;
        EXPECT_EQ(contains(res.err, "zk: sorry, not enough RAM for such a big screen\n"), c.too_big) << c.argv0;
    }
}

TEST_F(Host, ExtensionRomsAreLoadedFromTheRomDirectory)
{
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("tk2_rom");
    ZkRun r = base();
    // QL_ROM gives the system ROM; the extensions still come from ROMDIR.
    r.env["QL_ROM"] = rom_path("js_rom");
    r.env["KAVO_CFG"] = write_config("ROMDIR=" + rom_dir() + "\nSYSROM=absent\nROMIM=tk2_rom,0xC000\n"
                                     "ROMIM=absent_ext,0x10000\n");
    r.args = {"-v", "3", "-s", "Kill_KAVO 5"};
    ZkResult res = run_zk(r);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 5) << res.out << res.err;
    EXPECT_TRUE(contains(res.err, "zk: ROM tk2_rom  loaded at 0xc000\n")) << res.err;
    EXPECT_TRUE(contains(res.err, "zk: ROM absent_ext NOT loaded at 0x10000\n")) << res.err;
}

// How much host CPU the machine takes over 3 s once QDOS sits at the SuperBASIC prompt
// waiting for input (it has answered a line), as the scheduler counts its time.
double idle_share(ZkRun r)
{
    r.args = {"-p"};
    r.input = "PRINT \"waiting\"\n";
    ZkChild zk(r);
    if (!zk.wait_for_line("waiting", 30000)) {
        ADD_FAILURE() << "no prompt: " << zk.out() << zk.err();
        return -1;
    }
    const double a = proc_run_seconds(zk.pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double b = proc_run_seconds(zk.pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(zk.pid(), SIGINT);
    ZkResult res = zk.finish();
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    if (a < 0 || b < 0) return -1;
    return (b - a) / wall;
}

// A thread that never sleeps, for the share of a core that a process running flat out gets
// on this machine at the moment.
class BusyLoop {
public:
    BusyLoop() : start_(now(CLOCK_MONOTONIC)), thread_([this] { spin(); }) {}
    ~BusyLoop() { stop(); }
    // Processor time over elapsed time since the start.
    double share()
    {
        stop();
        return cpu_ / (now(CLOCK_MONOTONIC) - start_);
    }

private:
    static double now(clockid_t c)
    {
        timespec t{};
        clock_gettime(c, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    void spin()
    {
        const double t0 = now(CLOCK_THREAD_CPUTIME_ID);
        while (!done_.load(std::memory_order_relaxed)) {
        }
        cpu_ = now(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    void stop()
    {
        if (!thread_.joinable()) return;
        done_ = true;
        thread_.join();
    }
    double start_;
    std::atomic<bool> done_{false};
    double cpu_ = 0;
    std::thread thread_;
};

// The 5% figure is for the optimised build; a sanitizer or unoptimised build runs the same
// idle loop several times slower, and is only held to giving most of the CPU back.
#if defined(__SANITIZE_ADDRESS__)
#define ZK_E2E_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_E2E_SANITIZED 1
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(ZK_E2E_SANITIZED)
constexpr double kIdleLimit = 0.05;
constexpr double kDefaultIdleLimit = 0.02;
#else
constexpr double kIdleLimit = 0.5;
constexpr double kDefaultIdleLimit = 0.5;
#endif

// Without a CPU_HOG line an idle QL gives the host CPU back: under 2% of a core.
TEST_F(Host, IdleMachineGivesTheCpuBackByDefault)
{
    for (const char* rom : {"js_rom", "minerva_rom"}) {
        REQUIRE_ROM(rom);
        const double idle = idle_share_of(rom, "", "no CPU_HOG line", "_default_idle_cpu_percent");
        EXPECT_LT(idle, kDefaultIdleLimit) << rom;
    }
}

TEST_F(Host, IdleMachineGivesTheCpuBackUnlessHogging)
{
    for (const char* rom : {"js_rom", "minerva_rom"}) {
        REQUIRE_ROM(rom);
        const double idle = idle_share_of(rom, "CPU_HOG=0\n", "CPU_HOG=0", "_idle_cpu_percent");
        EXPECT_LT(idle, kIdleLimit) << rom;

        ZkRun r = running("CPU_HOG=1\n");
        r.env["QL_ROM"] = rom_path(rom);
        // Flat out: about as much of a core as a loop that never sleeps gets beside it. On a
        // free machine that is a whole core; while other tests run it is what the machine
        // gives, and two runnable processes on a crowded machine may get shares that differ by
        // half. Spinning is told from idling by tens of times the idle share.
        BusyLoop busy;
        double hog = idle_share(r);
        const double full = busy.share();
        std::printf("%s, CPU_HOG=1: %.1f%% of one core (a busy loop beside it: %.1f%%)\n", rom, hog * 100, full * 100);
        EXPECT_GT(hog, 0.3 * full) << rom;
        EXPECT_GT(hog, 10 * idle) << rom;
    }
}

}  // namespace
