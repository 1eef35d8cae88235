// The real zk binary and its settings: bad options and bad configuration lines, each with its
// message and status; which ROM is used when the command line, the environment and the file
// name different ones; extension ROMs; the settings in force as a configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class Cli : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-cli-e2e"};
    void SetUp() override
    {
        home = scratch.path();
        fs::create_directories(home / "mdv1");
    }

    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(home / name, std::ios::binary) << text;
        return (home / name).string();
    }
    // The first lines of every configuration here: the ROM directory, and a drive of our own.
    std::string base_config() const
    {
        return "ROMDIR=" + rom_dir() + "/\nDEVICE=MDV1," + (home / "mdv1").string() + "\n";
    }
    // zk in script mode on the file `cfg`, with nothing of the caller's environment that would
    // choose a ROM or a configuration.
    ZkRun run_with(const std::string& cfg, std::vector<std::string> args, const std::string& input = "") const
    {
        ZkRun r;
        r.env["HOME"] = home.string();
        r.env["XDG_CONFIG_HOME"] = std::nullopt;
        r.env["QL_ROM"] = std::nullopt;
        r.env["KAVO_CFG"] = cfg;
        r.args = std::move(args);
        r.input = input;
        r.timeout_ms = 60000;
        return r;
    }

    fs::path home;
};

// Every bad option or value ends the run before anything is built: one line on standard
// error that names the option and what it takes, status 1, nothing on standard output. A
// script follows each, so that an option taken by mistake shows as a run that printed 42.
TEST_F(Cli, BadOptionsEndWithOneLineAndStatus1)
{
    REQUIRE_ROM("js_rom");
    const std::string cfg = write("kavorc", base_config() + "SYSROM=js_rom\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus (zk -? lists the options)"},
        {{"-Z"}, "unknown option -Z (zk -? lists the options)"},
        {{"-?x"}, "unknown option -?x (zk -? lists the options)"},
        {{"-f"}, "option -f needs a value (zk -? lists the options)"},
        {{"-f", "/nonexistent/kavorc"}, "-f /nonexistent/kavorc: cannot read this configuration file (No such file or "
                                        "directory)"},
        {{"-o", ""}, "-o \"\": give a ROM file, or the name of one in ROMDIR"},
        {{"-S", "fast"}, "-S fast: give ql, a multiple from 0.1 to 1000 such as 2, or max"},
        {{"-S", "5000"}, "-S 5000: give ql, a multiple from 0.1 to 1000 such as 2, or max"},
        {{"-g", "foo"}, "-g foo: Bad geometry. Please use 'nXm' where n=x size, m=y size"},
        {{"-g", "800"}, "-g 800: Bad geometry. Please use 'nXm' where n=x size, m=y size"},
        {{"-z", "9"}, "-z 9: give a zoom from 1 to 4"},
        {{"-z", "abc"}, "-z abc: give a zoom from 1 to 4"},
        {{"-v", "x"}, "-v x: give a verbosity from 0 (errors only) to 3 (tracing)"},
        {{"-v", "7"}, "-v 7: give a verbosity from 0 (errors only) to 3 (tracing)"},
        {{"-r", "0"}, "-r 0: RAM must be 1 to 16 MB, or 192 to 16384 KB"},
        {{"-r", "abc"}, "-r abc: not a number of MB (1 to 16) or KB"},
        {{"-W", "zz"}, "-W zz: give a window id in hexadecimal, such as 0x400001"},
        {{"-e", "tk2_rom,0xC00Z"}, "-e tk2_rom,0xC00Z: give a ROM file and an address, as in -e tk2_rom,0xC000"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-p"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        ZkResult r = run_zk(run_with(cfg, args, "PRINT 6*7\n"));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zk: " + c.says + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// A configuration line that cannot be used is left out with one message that names the file
// and the line and says what is wrong; the run goes on, and the QL's output is untouched by it.
TEST_F(Cli, BadConfigurationLinesAreLeftOutWithTheirFileAndLine)
{
    REQUIRE_ROM("js_rom");
    struct Case {
        std::string line;
        std::string says;
    } cases[] = {
        {"RAMTOPP=1024", "unknown key RAMTOPP, line ignored (zk(1) and zk --dump-config show the keys)"},
        {"FROBNICATE = 1", "unknown key FROBNICATE, line ignored (zk(1) and zk --dump-config show the keys)"},
        {"SYSROM", "\"SYSROM\" is no setting (KEY = value), line ignored"},
        {"  COLOUR=0", "a key starts in the first column, line ignored"},
        {"RAMTOP=4M", "RAMTOP = 4M: bad number, give a whole number (decimal, 0x hexadecimal or 0 octal); setting not "
                      "changed"},
        {"CPU_HOG=x1", "CPU_HOG = x1: bad number, give a whole number from -32768 to 32767 (decimal, 0x hexadecimal "
                       "or 0 octal); setting not changed"},
        {"XVID=70000", "XVID = 70000: bad number, give a whole number from -32768 to 32767 (decimal, 0x hexadecimal "
                       "or 0 octal); setting not changed"},
        {"SPEED=fast", "SPEED = fast: give ql, a multiple from 0.1 to 1000 such as 2, or max; setting not changed"},
        {"SCRIPT_CHARS=ebcdic", "SCRIPT_CHARS = ebcdic: give auto, raw, utf-8 or iso-8859-1; setting not changed"},
        {"ROMIM=tk2_rom", "ROMIM = tk2_rom: give a file and an address as in ROMIM = tk2_rom,0xC000; setting not "
                          "changed"},
        {"SIZE_2=big", "SIZE_2 = big: Bad geometry. Please use 'nXm' where n=x size, m=y size; setting not changed"},
        {"DEVICE=,/tmp", "DEVICE = ,/tmp: give a device, a drive and a path as in DEVICE = WIN1,/home/me/qlwin; "
                         "setting not changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad line is the third of the file.
        const std::string cfg = write("kavorc", base_config() + c.line + "\nSYSROM=js_rom\n");
        ZkResult r = run_zk(run_with(cfg, {"-p"}, "PRINT 6*7\n"));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "zk: " + cfg + ":3: " + c.says + "\n");
        EXPECT_TRUE(has_line(r.out, "42")) << r.out;
        EXPECT_FALSE(contains(r.out, "zk:")) << r.out;
    }
}

// Which system ROM runs: -o over QL_ROM over ROMDIR and SYSROM, -o and SYSROM taking a path
// or a name in ROMDIR, and a default SYSROM that finds the QDOS JS ROM.
TEST_F(Cli, RomChoiceCommandLineOverEnvironmentOverFile)
{
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("minerva_rom");
    const std::string js = rom_path("js_rom"), minerva = rom_path("minerva_rom");
    struct Case {
        const char* what;
        std::optional<std::string> ql_rom;
        std::string config;
        std::vector<std::string> args;
        const char* ver;
    } cases[] = {
        {"the default SYSROM", std::nullopt, "", {}, "JS"},
        {"SYSROM by name", std::nullopt, "SYSROM=minerva_rom\n", {}, "JSL1"},
        {"SYSROM by path", std::nullopt, "ROMDIR=/nowhere\nSYSROM=" + minerva + "\n", {}, "JSL1"},
        {"QL_ROM over the file", minerva, "SYSROM=js_rom\n", {}, "JSL1"},
        {"-o by name over QL_ROM", js, "SYSROM=js_rom\n", {"-o", "minerva_rom"}, "JSL1"},
        {"-o by path over QL_ROM", minerva, "", {"-o", js}, "JS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cfg = write("kavorc", base_config() + c.config);
        std::vector<std::string> args = c.args;
        args.push_back("-p");
        ZkRun run = run_with(cfg, args, "PRINT VER$\n");
        if (c.ql_rom) run.env["QL_ROM"] = *c.ql_rom;
        ZkResult r = run_zk(run);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has_line(r.out, c.ver)) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // A ROM that -o names must be there: the run does not fall back on another.
    ZkRun run = run_with(write("kavorc", base_config()), {"-o", (home / "absent_rom").string(), "-p"});
    run.env["QL_ROM"] = js;
    ZkResult r = run_zk(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "zk: Could not find qdos ROM image, exiting\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "(tried " + (home / "absent_rom").string() + ") give a ROM with -o FILE")) << r.err;
}

// Toolkit II's HEX$ is there only when its ROM was loaded.
constexpr const char* kToolkitProbe = "PRINT HEX$(255,8)\nPRINT \"the end\"\n";

// An extension ROM from the command line (a name in ROMDIR, at the ROM port by default), and
// addresses that would overlay the system ROM or leave the ROM port and I/O area, refused.
TEST_F(Cli, ExtensionRomsFromTheCommandLineAndTheirAddresses)
{
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("tk2_rom");
    const std::string cfg = write("kavorc", base_config() + "SYSROM=js_rom\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-e", "tk2_rom"}, {"-e", "tk2_rom,0xC000"}, {"-e", rom_path("tk2_rom")}}) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> a = args;
        a.push_back("-p");
        ZkResult r = run_zk(run_with(cfg, a, kToolkitProbe));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has_lines_in_order(r.out, {"FF", "the end"})) << r.out;
        EXPECT_EQ(r.err, "");
    }
    struct Case {
        std::string where;
        bool from_file;
    } refused[] = {{"0", true}, {"0x4000", true}, {"0x16000", true}, {"0x18000", false}, {"0x100000", false}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.where);
        const std::string line = "tk2_rom," + c.where;
        std::string text = base_config() + "SYSROM=js_rom\n";
        if (c.from_file) text += "ROMIM=" + line + "\n";
        std::vector<std::string> args{"-p"};
        if (!c.from_file) args = {"-e", line, "-p"};
        ZkResult r = run_zk(run_with(write("kavorc", text), args, kToolkitProbe));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has_line(r.out, "the end")) << r.out;
        EXPECT_FALSE(has_line(r.out, "FF")) << r.out;
        EXPECT_TRUE(contains(r.err, "zk: ROM tk2_rom at 0x")) << r.err;
        EXPECT_TRUE(contains(r.err, "not loaded: an extension ROM goes between 0xC000 and 0x18000")) << r.err;
    }
}

// A large screen is Minerva's: under QDOS JS zk says so and keeps the QL's own.
TEST_F(Cli, LargeScreenUnderQdosSaysItNeedsMinerva)
{
    REQUIRE_ROM("js_rom");
    REQUIRE_ROM("minerva_rom");
    for (const char* rom : {"js_rom", "minerva_rom"}) {
        SCOPED_TRACE(rom);
        const std::string cfg = write("kavorc", base_config() + "SYSROM=" + rom + "\n");
        ZkResult r = run_zk(run_with(cfg, {"-g", "800x600", "-p"}, "PRINT 6*7\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has_line(r.out, "42")) << r.out;
        const bool js = std::string(rom) == "js_rom";
        EXPECT_EQ(r.err, js ? "zk: a 800x600 screen needs the Minerva ROM (-o minerva_rom); this ROM keeps 512x256\n"
                            : "");
    }
}

// --dump-config prints the settings in force as a configuration file: read back, it gives the
// same settings, without a message; options show as the settings they make.
TEST_F(Cli, DumpConfigReadsBackToTheSame)
{
    const std::string cfg =
        write("kavorc", base_config() +
                            "SYSROM=minerva_rom\nRAMTOP=2048\nROMIM=tk2_rom,0xC000\nDEVICE=WIN1," + home.string() +
                            ",qdos-like clean\nDEVICE=MDV2,\nPRINT=lpr -Pql\nSER2=/dev/ttyS1\nSPEED=ql\n"
                            "SCRIPT_CHARS=raw\nSIZE_2=1024x768\nXKEY_ALT=F10\nCOLOUR=0\n");
    ZkResult first = run_zk(run_with(cfg, {"--dump-config", "-h", "-r", "1"}));
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    for (const std::string& line :
         {"ROMDIR = " + rom_dir() + "/", std::string("SYSROM = minerva_rom"), std::string("RAMTOP = 1024"),
          std::string("ROMIM = tk2_rom,0xC000"), "DEVICE = WIN1," + home.string() + "/,qdos-like clean",
          "DEVICE = MDV1," + (home / "mdv1").string() + "/", std::string("DEVICE = MDV2,"),
          std::string("PRINT = lpr -Pql"), std::string("SER2 = /dev/ttyS1"), std::string("SPEED = ql"),
          std::string("SCRIPT_CHARS = raw"), std::string("SIZE_2 = 1024x768"), std::string("XKEY_ALT = F10"),
          std::string("COLOUR = 0"), std::string("CPU_HOG = 1"), std::string("FAST_START = 1")})
        EXPECT_TRUE(has_line(first.out, line)) << line << "\n" << first.out;

    const std::string again = write("dumped", first.out);
    ZkResult second = run_zk(run_with(again, {"--dump-config"}));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, first.out);

    // The defaults: an idle QL gives the CPU back, and the system ROM is js_rom.
    ZkResult defaults = run_zk(run_with(write("empty", ""), {"--dump-config"}));
    EXPECT_TRUE(has_line(defaults.out, "CPU_HOG = 0")) << defaults.out;
    EXPECT_TRUE(has_line(defaults.out, "SYSROM = js_rom")) << defaults.out;
}

// Without KAVO_CFG the configuration is $XDG_CONFIG_HOME/zk/kavorc, else ~/.config/zk/kavorc,
// else ~/.kavorc.
TEST_F(Cli, ConfigurationIsFoundInTheXdgPlaceAndInHome)
{
    fs::create_directories(home / ".config/zk");
    fs::create_directories(home / "xdg/zk");
    write(".kavorc", "RAMTOP=1024\n");
    struct Case {
        const char* what;
        const char* xdg_file;  // under home, or null
        bool xdg_env;
        const char* ramtop;
    } cases[] = {
        {"~/.kavorc alone", nullptr, false, "RAMTOP = 1024"},
        {"~/.config/zk/kavorc", ".config/zk/kavorc", false, "RAMTOP = 2048"},
        {"$XDG_CONFIG_HOME/zk/kavorc", "xdg/zk/kavorc", true, "RAMTOP = 3072"},
    };
    const char* sizes[] = {"", "2048", "3072"};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.xdg_file) write(c.xdg_file, std::string("RAMTOP=") + sizes[i] + "\n");
        ++i;
        ZkRun run = run_with("", {"--dump-config"});
        run.env["KAVO_CFG"] = std::nullopt;
        if (c.xdg_env) run.env["XDG_CONFIG_HOME"] = (home / "xdg").string();
        ZkResult r = run_zk(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has_line(r.out, c.ramtop)) << r.out;
    }
}

}  // namespace
