// The real zk binary started by a careless or hostile user: closed standard streams, bad
// settings and options, ROM files that are no ROM, FIFOs and links in drives, names of any
// case, over-long script lines, signals. Each run must end with a message and a sound value
// or a non-zero status, never hang, and never touch the host outside its drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/basic_script.h"
#include "e2e/host_drive_dirs.h"
#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/file_size_limit.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class Robust : public HostDriveDirs {
protected:
    std::string config(const std::string& extra = "") const
    {
        return "ROMDIR=" + rom_dir() + "/\nSYSROM=js_rom\nDEVICE=MDV1," + mdv.string() + "/\nDEVICE=WIN1," +
               win.string() + "/,qdos-like\n" + extra;
    }
    fs::path write(const std::string& name, const std::string& text) const
    {
        fs::path p = root / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    ZkResult basic(const std::string& program, const std::string& extra_cfg = "")
    {
        return run_basic_script(root / "kavorc", config(extra_cfg), program);
    }
    // A run whose standard streams are set up by the shell (to close some of them); the exit
    // status of zk, or 124 when it had to be stopped after 60 s.
    int shell(const std::string& redirections, const std::string& args = "-p")
    {
        write("kavorc", config());
        std::string cmd = "cd " + root.string() + " && KAVO_CFG=kavorc HOME=" + root.string() +
                          " timeout -s KILL 60 " + ZK_BINARY + " " + args + " " + redirections +
                          "; echo $? > status";
        int rc = std::system(("sh -c '" + cmd + "'").c_str());
        EXPECT_EQ(rc, 0);
        int status = std::atoi(slurp(root / "status").c_str());
        return status == 137 ? 124 : status;
    }
    ZkRun plain_run(const std::vector<std::string>& args) const
    {
        ZkRun r;
        r.args = args;
        r.env["HOME"] = root.string();
        r.env["KAVO_CFG"] = (root / "kavorc").string();
        r.env["QL_ROM"] = std::nullopt;
        r.timeout_ms = 60000;
        return r;
    }

};

// With a standard stream closed, the first file a QL program opens would get its descriptor:
// console text written into it, its contents read as commands, host messages in it.
TEST_F(Robust, ClosedStandardStreamsAreNeverAFile)
{
    write("out.bas", "OPEN_NEW #4,mdv1_f\nPRINT #4,\"data\"\nCLOSE #4\nPRINT \"console text\"\n");
    EXPECT_EQ(shell("< out.bas >&-"), 0);
    EXPECT_EQ(slurp(mdv / "f"), "data\n");

    std::ofstream(mdv / "cmds") << "PRINT \"ran from the file\"\n";
    EXPECT_EQ(shell("<&- > in.out 2>&1", "-s \"OPEN_IN #4,mdv1_cmds\""), 0);
    EXPECT_FALSE(contains(slurp(root / "in.out"), "ran from the file")) << slurp(root / "in.out");

    ASSERT_EQ(::symlink("/nonexistent/target", (mdv / "dangling").c_str()), 0);
    write("err.bas", "OPEN_NEW #4,mdv1_g\nDIR mdv1_\nCLOSE #4\n");
    EXPECT_EQ(shell("< err.bas > err.out 2>&-"), 0);
    EXPECT_EQ(slurp(mdv / "g"), "");
    EXPECT_TRUE(has_line(slurp(root / "err.out"), "g")) << slurp(root / "err.out");
}

TEST_F(Robust, ClosedStandardInputEndsTheRun)
{
    EXPECT_EQ(shell("<&- > out 2>&1"), 0) << slurp(root / "out");
}

// Host messages about a listing (a dangling link) go to standard error, not into the QL's
// console output; they are warnings, which script mode shows from -v 1.
TEST_F(Robust, HostErrorsOfAListingGoToStandardError)
{
    ASSERT_EQ(::symlink("/nonexistent/target", (mdv / "dangling").c_str()), 0);
    std::ofstream(mdv / "real") << "r";
    ZkRun warnings;
    warnings.args = {"-v", "1"};
    ZkResult r = run_basic_script(root / "kavorc", config(), "DIR mdv1_\n", warnings);
    EXPECT_TRUE(has_line(r.out, "real")) << r.out;
    EXPECT_FALSE(contains(r.out, "stat info")) << r.out;
    EXPECT_FALSE(contains(r.out, "mount point")) << r.out;
    EXPECT_TRUE(contains(r.err, "dangling")) << r.err;
}

TEST_F(Robust, BadRamSizesInTheFileAreReplacedWithAMessage)
{
    for (const char* v : {"129", "-1", "abc", "4M", "99999999999999999999"}) {
        SCOPED_TRACE(v);
        ZkResult r = basic("PRINT 6*7\n", std::string("RAMTOP=") + v + "\n");
        EXPECT_TRUE(has_line(r.out, "42")) << r.out;
        // The message is zk's own: on standard error, never in the QL's output.
        EXPECT_TRUE(contains(r.err, "Warning:") || contains(r.err, "bad number")) << r.err;
        EXPECT_TRUE(contains(r.err, v)) << r.err;
        EXPECT_FALSE(contains(r.out, v)) << r.out;
    }
}

TEST_F(Robust, BadOptionsEndWithStatus1)
{
    write("kavorc", config());
    for (std::vector<std::string> args : {std::vector<std::string>{"-p", "-r", "0"}, {"-p", "-r", "17"},
                                          {"-p", "-r", "abc"}, {"-Z"}, {"-p", "-f"}}) {
        SCOPED_TRACE(args.back());
        ZkResult r = run_zk(plain_run(args));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_FALSE(contains(r.out, "QL Emulator"));
    }
    ZkRun ok = plain_run({"-p", "-r", "1"});
    ok.input = "PRINT 6*7\n";
    ZkResult r = run_zk(ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, "42")) << r.out;
}

TEST_F(Robust, HelpVersionAndTheScriptOption)
{
    for (const char* opt : {"-?", "--help"}) {
        ZkResult r = run_zk(plain_run({opt}));
        ASSERT_TRUE(r.exited) << opt;
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_TRUE(contains(r.out, "\t\t -p                  : script mode")) << r.out;
        EXPECT_TRUE(contains(r.out, "--version")) << r.out;
    }
    ZkResult r = run_zk(plain_run({"--version"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zk 0.50 (release 2017-02-19)\n");
}

TEST_F(Robust, ConfigurationFromADeviceIsNotRead)
{
    ZkRun run = plain_run({"-p", "-f", "/dev/zero"});
    run.env["QL_ROM"] = rom_path("js_rom");
    run.input = "PRINT 6*7\n";
    ZkResult r = run_zk(run);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "zk: Warning: /dev/zero is not a plain file, not read")) << r.err;
    EXPECT_TRUE(has_line(r.out, "42")) << r.out;
}

TEST_F(Robust, RomFilesThatAreNoRomEndWithStatus2)
{
    std::string js = slurp(rom_path("js_rom"));
    std::string junk(49152, '\0');
    uint32_t x = 99;
    for (char& c : junk) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {{"one_byte", js.substr(0, 1), "too short for a system ROM (1 of 49152 bytes)"},
                 {"truncated", js.substr(0, 20000), "too short for a system ROM (20000 of 49152 bytes)"},
                 {"random", junk, "not a QDOS or Minerva image"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZkRun run = plain_run({"-p"});
        run.env["QL_ROM"] = write(c.name, c.bytes).string();
        run.env["KAVO_CFG"] = write("nothing", "").string();
        ZkResult r = run_zk(run);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    ZkRun run = plain_run({"-p"});
    run.env["QL_ROM"] = write("empty", "").string();
    run.env["KAVO_CFG"] = write("nothing", "").string();
    ZkResult r = run_zk(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, (root / "empty").string())) << r.err;
}

TEST_F(Robust, FifosInADriveDoNotStopTheMachine)
{
    ASSERT_EQ(::mkfifo((mdv / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((win / ".-KAVO-").c_str(), 0644), 0);
    std::ofstream(win / "plain") << "line\n";
    ZkResult r = basic("OPEN_IN #4,mdv1_pipe\nPRINT \"after pipe\"\nOPEN_NEW #5,mdv1_pipe\n"
                       "DIR win1_\nOPEN_IN #4,win1_plain: INPUT #4,a$: CLOSE #4: PRINT \"got \";a$\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"not found", "after pipe", "already exists", "plain", "got line"})) << r.out;
}

TEST_F(Robust, NulInANameIsABadName)
{
    std::ofstream(mdv / "a") << "keep";
    ZkResult r = basic("DELETE \"mdv1_a\"&CHR$(0)&\"b\"\nOPEN_NEW #4,\"mdv1_a\"&CHR$(0)&\"c\"\n");
    EXPECT_EQ(slurp(mdv / "a"), "keep");
    EXPECT_EQ(fs::directory_iterator(mdv)->path().filename(), "a");
    EXPECT_TRUE(has_line(r.out, "bad name")) << r.out;
}

// A line longer than SuperBASIC can ever take is left out with a message, and the lines after
// it run.
TEST_F(Robust, OverLongScriptLinesAreLeftOut)
{
    for (size_t n : {70000u, 300000u}) {
        ZkResult r = basic("PRINT \"before\"\na$=\"" + std::string(n, 'x') + "\"\nPRINT \"after\"\n");
        EXPECT_TRUE(has_lines_in_order(r.out, {"before", "after"})) << n;
        EXPECT_TRUE(contains(r.err, "script line 2 is longer than")) << r.err;
    }
    ZkResult r = basic("a$=\"" + std::string(30000, 'y') + "\"\nPRINT LEN(a$)\n");
    EXPECT_TRUE(has_line(r.out, "30000")) << r.out;
}

TEST_F(Robust, TermEndsTheRunInOrder)
{
    fs::path ram = root / "ram";
    write("kavorc", config("DEVICE=RAM1," + ram.string() + ",clean\n"));
    ZkRun run = plain_run({"-p"});
    run.env["KAVO_CFG"] = (root / "kavorc").string();
    run.input = "SAVE ram1_x\nPRINT \"saved\"\n";
    ZkChild child(run);
    ASSERT_TRUE(child.wait_for_line("saved", 60000)) << child.out();
    EXPECT_TRUE(fs::exists(ram / "x"));
    kill(child.pid(), SIGTERM);
    ZkResult r = child.finish(60000);
    ASSERT_TRUE(r.exited) << "signal " << r.term_signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(ram));
}

// The RAM device's directory is made by zk; a path that exists already (a directory, or a
// link planted in its place) is not used, and nothing behind it is wiped.
TEST_F(Robust, RamDeviceNeverWipesWhatItDidNotMake)
{
    fs::path victim = root / "victim";
    fs::create_directories(victim);
    std::ofstream(victim / "precious") << "p";
    fs::path planted = root / "ram_link";
    fs::create_directory_symlink(victim, planted);
    fs::path existing = root / "ram_dir";
    fs::create_directories(existing);
    std::ofstream(existing / "old") << "o";
    ZkResult r = basic("PRINT \"run\"\n", "DEVICE=RAM1," + planted.string() + ",clean\nDEVICE=RAM2," +
                                              existing.string() + ",clean\nDEVICE=RAM3," + (root / "ram3").string() +
                                              ",noclean\n");
    EXPECT_TRUE(contains(r.err, "RAM1_")) << r.err;
    EXPECT_TRUE(contains(r.err, "RAM2_")) << r.err;
    EXPECT_EQ(slurp(victim / "precious"), "p");
    EXPECT_EQ(slurp(existing / "old"), "o");
    // "noclean" is not "clean": the directory made for RAM3 stays, with mode 0700.
    ASSERT_TRUE(fs::is_directory(root / "ram3"));
    struct stat st {};
    ASSERT_EQ(::stat((root / "ram3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// QDOS names have no case: a host file is found whatever case the program asks in, on both
// kinds of drive, and a wrong-case open does not spoil later ones.
TEST_F(Robust, HostFilesAreFoundInAnyCase)
{
    for (const fs::path& d : {mdv, win}) {
        std::ofstream(d / "UPPER2") << "upper\n";
        std::ofstream(d / "ABBA_HOB") << "help\n";
        std::ofstream(d / "Dup") << "one\n";
        std::ofstream(d / "dup") << "two\n";
        std::ofstream(d / "Twin") << "one\n";
        std::ofstream(d / "twin") << "two\n";
    }
    std::string prog;
    for (const char* dev : {"mdv1_", "win1_"}) {
        std::string d = dev;
        prog += "OPEN_IN #3," + d + "upper2: INPUT #3,a$: CLOSE #3: PRINT \"1 \";a$\n";
        prog += "OPEN_IN #4," + d + "UPPER2: INPUT #4,a$: CLOSE #4: PRINT \"2 \";a$\n";
        prog += "OPEN_IN #4," + d + "abba_hob: INPUT #4,a$: CLOSE #4: PRINT \"3 \";a$\n";
        // (QDOS itself remembers the spelling of a name it was asked for, and hands that
        // spelling to the driver for a later open of the name in another case: the pair that
        // is asked for in the exact case is another.)
        prog += "OPEN_IN #4," + d + "DUP\n";
        prog += "OPEN_IN #4," + d + "twin: INPUT #4,a$: CLOSE #4: PRINT \"4 \";a$\n";
        prog += "DELETE " + d + "Upper2\n";
    }
    ZkResult r = basic(prog);
    EXPECT_TRUE(has_lines_in_order(r.out, {"1 upper", "2 upper", "3 help", "not found", "4 two", "1 upper",
                                           "2 upper", "3 help", "not found", "4 two"}))
        << r.out;
    EXPECT_TRUE(contains(r.err, "differ only in case")) << r.err;
    EXPECT_FALSE(fs::exists(mdv / "UPPER2"));
    EXPECT_FALSE(fs::exists(win / "UPPER2"));
    EXPECT_EQ(slurp(mdv / "Dup"), "one\n");
}

// A SEXEC cut short by a full drive leaves no file that claims to be a whole executable.
TEST_F(Robust, ExecutableCutShortByAFullDriveIsNoExecutable)
{
    ZkResult r;
    {
        const FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        r = basic("a=RESPR(8192)\nSEXEC mdv1_job,a,8192,512\n");
    }
    EXPECT_TRUE(has_line(r.out, "drive full")) << r.out;
    std::string store = slurp(mdv / ".-KAVO-");
    for (size_t at = 0; at + 64 <= store.size(); at += 64) {
        bool in_use = store[at + 3] != 0;
        EXPECT_FALSE(in_use && store[at + 5] == 1) << "an executable header is left";
    }
}

// A process that swaps a directory of the drive for a link to outside while a QL program
// creates files in it: nothing is ever written outside the drive.
TEST_F(Robust, RaceWithALinkSwapWritesNothingOutside)
{
    fs::create_directories(mdv / "d");
    std::string d = (mdv / "d").string(), real = (mdv / "d.real").string(), out = outside.string();
    std::string prog;
    for (int i = 0; i < 1500; ++i) prog += "OPEN_NEW #4,mdv1_d_f" + std::to_string(i) + ": CLOSE #4\n";
    std::atomic<bool> stop{false};
    std::thread racer([&] {
        while (!stop) {
            if (::rename(d.c_str(), real.c_str()) != 0) continue;
            ::symlink(out.c_str(), d.c_str());
            ::usleep(50);
            ::unlink(d.c_str());
            ::rename(real.c_str(), d.c_str());
        }
    });
    ZkRun run = plain_run({"-p"});
    write("kavorc", config());
    run.input = prog + "PRINT \"the end\"\n";
    ZkResult r = run_zk(run);
    stop = true;
    racer.join();
    EXPECT_TRUE(has_line(r.out, "the end"));
    size_t inside = 0;
    for (const auto& e : fs::recursive_directory_iterator(mdv)) inside += e.is_regular_file();
    EXPECT_GT(inside, 0u);
    size_t escaped = 0;
    for (const auto& e : fs::directory_iterator(outside)) escaped += e.is_regular_file();
    EXPECT_EQ(escaped, 0u) << "of 1500 creates";
}

}  // namespace
