// The configuration file and the command line: keys, numbers, ROMIM and DEVICE lines, the
// lookup of the file, the options and the program-name rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "host/config_file.h"
#include "host/drive_table.h"
#include "host/settings.h"
#include "host/signals.h"
#include "support/env_var.h"
#include "support/scratch_dir.h"
#include "x11/window.h"
#include "host/services.h"

namespace {

// Made afresh: settings itself is built when its file is initialised, in no fixed order with this one.
const Settings kDefaults = default_settings();

// Unlinks each head before releasing it, so the list is empty afterwards and a second call does
// nothing. The name is released with free, the item and its node with delete; whatever builds the
// list has to allocate them to match.
void free_romlist()
{
    while (ZKLIST* n = settings.romlist) {
        settings.romlist = n->next;
        auto* rom = static_cast<ROMITEM*>(n->udata);
        std::free(rom->romname);
        delete rom;
        delete n;
    }
}

// Copies the list into name and address pairs in list order, so that a test can check order and
// duplicates without touching the nodes.
std::vector<std::pair<std::string, long>> romlist()
{
    std::vector<std::pair<std::string, long>> out;
    for (ZKLIST* n = settings.romlist; n; n = n->next) {
        auto* rom = static_cast<ROMITEM*>(n->udata);
        out.emplace_back(rom->romname, rom->romaddr);
    }
    return out;
}

// Every test starts from the built-in configuration.
class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ROM list goes first: the assignment below overwrites settings.romlist, and the nodes
        // of an earlier test could then no longer be reached. The drive table lives outside
        // settings and needs its own reset.
        free_romlist();
        settings = kDefaults;
        init_qdevs();
        verbose = 2;
    }
    void TearDown() override
    {
        free_romlist();
        settings = kDefaults;
        init_qdevs();
    }

    // Reads `text` as the configuration file named by KAVO_CFG; returns the messages.
    std::string load(const std::string& text)
    {
        // Nothing is reset here: ZKParams writes over the settings as they stand, so values from
        // one load are still there at the next unless the new text sets them. Tests that load
        // several times either rely on this or put the field back themselves.
        std::string cfg = dir.write("kavorc", text);
        EnvVar env("KAVO_CFG", cfg.c_str());
        testing::internal::CaptureStderr();
        ZKParams();
        return testing::internal::GetCapturedStderr();
    }
    // The path that load writes to, as the messages quote it.
    std::string cfg_name() { return dir.file("kavorc"); }

    ScratchDir dir;
};

TEST_F(Config, BuiltInDefaults)
{
    EXPECT_EQ(settings.ramtop, 4096);
    EXPECT_EQ(settings.romdir, "/ql/");
    EXPECT_EQ(settings.sysrom, "js_rom");
    EXPECT_EQ(settings.prtcmd, "lpr");
    EXPECT_EQ(settings.cpu_hog, 0);  // an idle QL gives the host CPU back
    EXPECT_EQ(settings.fastStartup, 1);
    EXPECT_EQ(settings.pref_vid, -1);
    EXPECT_EQ(settings.size_xx, "720x512");
    // settings.qdev points at the global drive table itself, so both names reach the same entries.
    EXPECT_EQ(settings.qdev, drives.devices);
    ASSERT_NE(drives[0].qname, nullptr);
    EXPECT_STREQ(drives[0].qname, "MDV");
    EXPECT_STREQ(drives[0].mountPoints[0], "/ql/qldata/");
    EXPECT_STREQ(drives[0].mountPoints[1], "/ql/qlsoft/");
    // Drive numbers count from 1 and the arrays from 0: index 2 is mdv3_, which the built-in table
    // leaves undefined.
    EXPECT_EQ(drives[0].Present[2], 0);
    for (int i = 1; i < kMaxDevices; ++i) EXPECT_EQ(drives[i].qname, nullptr);
}

TEST_F(Config, NumbersInDecimalHexAndOctal)
{
    struct Case {
        const char* line;
        long ramtop;
    } cases[] = {
        {"RAMTOP = 0x2000", 8192}, {"RAMTOP=2048", 2048}, {"RAMTOP=020", 16},
        {"ramtop=100", 100},       {"RamTop=0X10", 16},   {"RAMTOP=junk", 4096},
        {"RAMTOP=4M", 4096},       {"RAMTOP=99999999999999999999", 4096}, {"RAMTOP = 512  ", 512},
    };
    for (const Case& c : cases) {
        // Put back before each line, so that a refused value shows as 4096 and not as the result
        // of the line before. A leading 0 means octal (020 is 16). A number with anything but
        // blanks behind it is refused whole: 4M does not become 4. A number too large for the type
        // is refused too, not cut down to the largest value.
        settings.ramtop = 4096;
        load(std::string(c.line) + "\n");
        EXPECT_EQ(settings.ramtop, c.ramtop) << c.line;
    }
    load("XVID=0x21\nXDEPTH=-1\nCOLOUR=010\n");
    EXPECT_EQ(settings.pref_vid, 0x21);
    EXPECT_EQ(settings.pref_depth, -1);
    // Octal 010 arrives as 8: the field keeps the number given and is not reduced to 0 or 1.
    EXPECT_EQ(settings.color, 8);
}

TEST_F(Config, EveryKeyReachesItsField)
{
    // Several keys do not share the name of their field: PRINT fills prtcmd, REAL_WHITE fwhite,
    // FAST_START fastStartup, XVIS_CLASS pref_class, and SIZE_1 to SIZE_3 fill size_x, size_xx and
    // size_xxx. A key wired to the wrong field shows up here, as the serial ports and the sizes
    // all have different values.
    load("PRINT=lpr -Plp2\nSER1=/dev/ttyS0\nSER2=/dev/ttyS1\nSER3=/dev/ttyS2\nSER4=/dev/ttyS3\n"
         "ROMDIR=/roms\nSYSROM=min.rom\nRAMTOP=640\nCOLOUR=0\nCPU_HOG=0\nREAL_WHITE=0\nFAST_START=0\n"
         "XKEY_ON=1\nSTRICT_LOCK=0\nNO_PATCH=1\nDO_GRAB=0\nXVID=33\nXDEPTH=24\nXVIS_CLASS=TrueColor\n"
         "SIZE_1=640x480\nSIZE_2=1024x768\nSIZE_3=1280x1024\nXKEY_SWITCH=F9\nXKEY_ALT=F10\n");
    EXPECT_EQ(settings.prtcmd, "lpr -Plp2");
    EXPECT_EQ(settings.ser1, "/dev/ttyS0");
    EXPECT_EQ(settings.ser2, "/dev/ttyS1");
    EXPECT_EQ(settings.ser3, "/dev/ttyS2");
    EXPECT_EQ(settings.ser4, "/dev/ttyS3");
    EXPECT_EQ(settings.romdir, "/roms");
    EXPECT_EQ(settings.sysrom, "min.rom");
    EXPECT_EQ(settings.ramtop, 640);
    EXPECT_EQ(settings.color, 0);
    EXPECT_EQ(settings.cpu_hog, 0);
    EXPECT_EQ(settings.fwhite, 0);
    EXPECT_EQ(settings.fastStartup, 0);
    EXPECT_EQ(settings.xkey_on, 1);
    EXPECT_EQ(settings.strict_lock, 0);
    EXPECT_EQ(settings.no_patch, 1);
    EXPECT_EQ(settings.do_grab, 0);
    EXPECT_EQ(settings.pref_vid, 33);
    EXPECT_EQ(settings.pref_depth, 24);
    EXPECT_EQ(settings.pref_class, "TrueColor");
    EXPECT_EQ(settings.size_x, "640x480");
    EXPECT_EQ(settings.size_xx, "1024x768");
    EXPECT_EQ(settings.size_xxx, "1280x1024");
    EXPECT_EQ(settings.xkey_switch, "F9");
    EXPECT_EQ(settings.xkey_alt, "F10");
}

TEST_F(Config, LineSyntax)
{
    // One serial port leaves the others alone.
    load("SER3=/dev/ttyS2\n");
    EXPECT_EQ(settings.ser3, "/dev/ttyS2");
    EXPECT_EQ(settings.ser1, "");
    EXPECT_EQ(settings.ser4, "");

    // A comment ends the line; keys must start in the first column.
    load("colour=0 # greyscale\n");
    EXPECT_EQ(settings.color, 0);
    // Set back to 1 so that an indented line taken as a setting would be seen, since both lines
    // below would turn it to 0.
    settings.color = 1;
    load("  COLOUR=0\n\tCOLOUR=0\n");
    EXPECT_EQ(settings.color, 1);

    // Trailing blanks of the line go, blanks before a comment stay in the value.
    load("PRINT=lpr -Plp2   \t\r\n");
    // The carriage return goes with the trailing blanks, so a file with CR LF line ends reads the
    // same.
    EXPECT_EQ(settings.prtcmd, "lpr -Plp2");
    load("PRINT=lpr   # to the laser\n");
    EXPECT_EQ(settings.prtcmd, "lpr   ");

    // Blanks and tabs after "=" are skipped; a key without "=" and unknown keys are left out
    // with a message that names the line; an empty string value leaves the field alone.
    load("SYSROM= \t other_rom\n");
    EXPECT_EQ(settings.sysrom, "other_rom");
    std::string out = load("SYSROM\nFROBNICATE=1\nSYSROM=\n# SYSROM=other\n");
    // The name is still the one from the load before: the line without "=", the empty value and
    // the commented line all leave it alone. Only the first two lines of the text give a message;
    // the empty string value and the comment are silent.
    EXPECT_EQ(settings.sysrom, "other_rom");
    EXPECT_EQ(out, "zk: " + cfg_name() + ":1: \"SYSROM\" is no setting (KEY = value), line ignored\n" +
                       "zk: " + cfg_name() +
                       ":2: unknown key FROBNICATE, line ignored (zk(1) and zk --dump-config show the keys)\n");

    // The last value wins.
    load("ROMDIR=/a\nROMDIR=/b\n");
    EXPECT_EQ(settings.romdir, "/b");
}

TEST_F(Config, LongValuesAreKeptWhole)
{
    // Neither value may be cut to a fixed length, and neither gives a message. The path has 5005
    // characters, and no such directory needs to exist for the setting to be stored.
    std::string long_name(100, 'r');
    std::string long_path = "/" + std::string(5000, 'd') + "/rom";
    std::string out = load("SYSROM=" + long_name + "\nROMDIR=" + long_path + "\n");
    EXPECT_EQ(settings.sysrom, long_name);
    EXPECT_EQ(settings.romdir, long_path);
    EXPECT_EQ(out, "");
    // The field after it is untouched.
    EXPECT_EQ(settings.ser1, "");
}

TEST_F(Config, LongLinesAreOneLine)
{
    // However long a line is, what follows on it is part of its value, never a line of its own.
    std::string first = "PRINT=" + std::string(121, 'p');
    // PRINT= and the 121 letters make 127 characters, so a reader that took lines in pieces of 127
    // would find COLOUR=0 at the start of a piece and switch colour off. The 300 blanks in the
    // second line try the same with the blanks skipped before a value.
    load(first + "COLOUR=0\nRAMTOP=" + std::string(300, ' ') + "1024\n");
    EXPECT_EQ(settings.color, 1);
    EXPECT_EQ(settings.prtcmd, std::string(121, 'p') + "COLOUR=0");
    EXPECT_EQ(settings.ramtop, 1024);
}

// A key is the whole word before "=": RAMTOPP is no RAMTOP, and SER12 no SER1.
TEST_F(Config, KeysMatchWhole)
{
    struct Case {
        const char* line;
        const char* key;
    } cases[] = {{"RAMTOPP=1024", "RAMTOPP"}, {"RAM=1024", "RAM"}, {"SER12=/dev/ttyS9", "SER12"},
                 {"SYSROMX=x", "SYSROMX"}, {"DEVICES=WIN1,/tmp", "DEVICES"}};
    for (const Case& c : cases) {
        // RAM is a shorter form of a real key and the others are longer ones, so both ways of
        // matching only part of a word are covered. The message names the key without its value,
        // and no neighbouring field may change.
        std::string out = load(std::string(c.line) + "\n");
        EXPECT_EQ(out, "zk: " + cfg_name() + ":1: unknown key " + c.key +
                           ", line ignored (zk(1) and zk --dump-config show the keys)\n")
            << c.line;
        EXPECT_EQ(settings.ramtop, 4096) << c.line;
        EXPECT_EQ(settings.ser1, "") << c.line;
        EXPECT_EQ(settings.sysrom, "js_rom") << c.line;
    }
    // Blanks around "=" and any case are fine.
    EXPECT_EQ(load("ramtop   =  1024\nSer1\t= /dev/ttyS0\n"), "");
    EXPECT_EQ(settings.ramtop, 1024);
    EXPECT_EQ(settings.ser1, "/dev/ttyS0");
}

// "#" starts a comment at the start of a line or after a blank; inside a word it is part of
// the value.
TEST_F(Config, HashStartsACommentOnlyAfterABlank)
{
    // In /roms/#1/ and rom#2 the sign follows a character that is not blank and stays. The blank
    // or tab in front of a real comment remains at the end of the value, hence "rom#2 " and
    // "lpr\t". A line with nothing but an indented comment counts as empty and gives no message.
    std::string out = load("ROMDIR=/roms/#1/\nSYSROM=rom#2 # the second\n# RAMTOP=1024\n   # indented comment\n"
                           "PRINT=lpr\t# tab before\n");
    EXPECT_EQ(settings.romdir, "/roms/#1/");
    EXPECT_EQ(settings.sysrom, "rom#2 ");
    EXPECT_EQ(settings.prtcmd, "lpr\t");
    EXPECT_EQ(settings.ramtop, 4096);
    EXPECT_EQ(out, "");
}

TEST_F(Config, RomimLinesAccumulateInOrder)
{
    // The line without an address and the one without a name add nothing, which leaves three of
    // five. Octal 0140000 and decimal 49152 are both 0xC000: entries at the same address are kept
    // side by side, in the order of the file.
    load("ROMIM=tk2_rom,0xC000\nROMIM=nocomma\nROMIM=,0x10000\nROMIM=ext, 0140000\nROMIM=third,49152\n");
    auto roms = romlist();
    ASSERT_EQ(roms.size(), 3u);
    EXPECT_EQ(roms[0], (std::pair<std::string, long>{"tk2_rom", 0xC000}));
    EXPECT_EQ(roms[1], (std::pair<std::string, long>{"ext", 0xC000}));
    EXPECT_EQ(roms[2], (std::pair<std::string, long>{"third", 49152}));
}

TEST_F(Config, MissingFileNamedByKavoCfgWarnsAndKeepsDefaults)
{
    std::string missing = dir.file("no-such-file");
    EnvVar env("KAVO_CFG", missing.c_str());
    testing::internal::CaptureStderr();
    ZKParams();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "zk: Warning: could not find " + missing + "\n");
    EXPECT_EQ(settings.ramtop, 4096);
    EXPECT_EQ(settings.sysrom, "js_rom");
}

TEST_F(Config, DefaultFileInHome)
{
    ScratchDir home;
    home.write(".kavorc", "RAMTOP=1024\n");
    EnvVar h("HOME", home.path().c_str());
    // Both variables are given no value here, since either could lead ZKParams to another file
    // before it comes to the one in HOME.
    EnvVar cfg("KAVO_CFG", nullptr);
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    ZKParams();
    EXPECT_EQ(settings.ramtop, 1024);
}

// The XDG place comes before ~/.kavorc: $XDG_CONFIG_HOME/zk/kavorc, by default under ~/.config.
TEST_F(Config, XdgConfigFileComesFirst)
{
    // Each of the three files holds a different RAMTOP, so the number alone tells which one was
    // read: 1024 from .kavorc, 2048 from .config and 3072 from the directory that XDG_CONFIG_HOME
    // names.
    ScratchDir home;
    home.write(".kavorc", "RAMTOP=1024\n");
    home.mkdir(".config");
    home.mkdir(".config/zk");
    home.write(".config/zk/kavorc", "RAMTOP=2048\n");
    ScratchDir xdg;
    xdg.mkdir("zk");
    xdg.write("zk/kavorc", "RAMTOP=3072\n");
    EnvVar h("HOME", home.path().c_str());
    EnvVar cfg("KAVO_CFG", nullptr);
    {
        EnvVar x("XDG_CONFIG_HOME", nullptr);
        ZKParams();
        EXPECT_EQ(settings.ramtop, 2048);
    }
    {
        EnvVar x("XDG_CONFIG_HOME", xdg.path().c_str());
        ZKParams();
        EXPECT_EQ(settings.ramtop, 3072);
    }
    // With the file under .config gone and XDG_CONFIG_HOME without a value, the search has to go
    // on to .kavorc. RAMTOP is set back first, because the last read left 3072 in it.
    std::filesystem::remove(home.file(".config/zk/kavorc"));
    EnvVar x("XDG_CONFIG_HOME", nullptr);
    settings.ramtop = 4096;
    ZKParams();
    EXPECT_EQ(settings.ramtop, 1024);
}

TEST_F(Config, LopenExpandsTildeAndTriesTheHomeDirectory)
{
    ScratchDir home;
    home.write("cfgfile", "x");
    EnvVar h("HOME", home.path().c_str());
    // The same file by two routes: the tilde is replaced by HOME, and the bare name is looked for
    // in HOME as well. The caller closes the file it gets; a name found nowhere gives null.
    for (const char* name : {"~/cfgfile", "cfgfile"}) {
        FILE* f = lopen(name, "r");
        EXPECT_NE(f, nullptr) << name;
        if (f) std::fclose(f);
    }
    EXPECT_EQ(lopen("~/absent", "r"), nullptr);
}

class Devices : public Config {
protected:
    // Finds an entry by its exact name, case included; the table holds MDV even when the line said
    // mdv. Entries with a null qname are free and are skipped. The result points into the live
    // table, so a later load can change what it shows.
    EMUDEV_t* find(const char* name)
    {
        for (EMUDEV_t& e : drives)
            if (e.qname && std::strcmp(e.qname, name) == 0) return &e;
        return nullptr;
    }
};

TEST_F(Devices, UnitZeroRemovesTheDevice)
{
    load("DEVICE=MDV0\n");
    // Unit 0 stands for the device as a whole, not for a drive. As MDV is the only built-in
    // device, the table is empty afterwards.
    EXPECT_EQ(find("MDV"), nullptr);
    for (const EMUDEV_t& e : drives) EXPECT_EQ(e.qname, nullptr);
}

TEST_F(Devices, TildePathInHomeGetsATrailingSlash)
{
    ScratchDir home;
    home.mkdir("qlwin");
    EnvVar h("HOME", home.path().c_str());
    std::string out = load("DEVICE=WIN1,~/qlwin\n");
    EMUDEV_t* win = find("WIN");
    ASSERT_NE(win, nullptr);
    // WIN1 is index 0. The tilde becomes HOME and, as the path is an existing directory, a slash
    // is added so that file names can simply be appended. The second drive of the new entry stays
    // undefined.
    EXPECT_STREQ(win->mountPoints[0], (home.path() + "/qlwin/").c_str());
    EXPECT_EQ(win->Present[0], 1);
    EXPECT_EQ(win->Where[0], kDriveHostDir);
    EXPECT_EQ(win->Present[1], 0);
    EXPECT_EQ(out, "");
    // MDV is still there.
    EXPECT_NE(find("MDV"), nullptr);
}

TEST_F(Devices, RamDiskPathCarriesThePidWithoutAStatWarning)
{
    std::string out = load("DEVICE=RAM1,/tmp/zk-no-such-ram%d,clean\n");
    std::string err;
    EMUDEV_t* ram = find("RAM");
    ASSERT_NE(ram, nullptr);
    // The %d in the path is replaced by the process number, which keeps the RAM disks of two
    // running emulators apart. The directory does not exist, yet there is no message, unlike for
    // the FLP device in a later test, and the path gets no slash.
    EXPECT_EQ(std::string(ram->mountPoints[0]), "/tmp/zk-no-such-ram" + std::to_string(getpid()));
    EXPECT_EQ(ram->Present[0], 1);
    EXPECT_EQ(ram->clean[0], 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// Every field of a drive-table entry is the same as in a fresh table, apart from the name,
// the path and the presence of the drives the caller names.
void expect_fresh_entry(const EMUDEV_t& e, const EMUDEV_t& fresh, const char* what)
{
    // The name and the paths are left to the caller. Presence is compared like the rest, so a
    // caller that expects defined drives has to mark them in the fresh entry first.
    for (int d = 0; d < kDrives; ++d) {
        EXPECT_EQ(e.Where[d], fresh.Where[d]) << what << " drive " << d;
        EXPECT_EQ(e.Present[d], fresh.Present[d]) << what << " drive " << d;
        EXPECT_EQ(e.OpenFiles[d], fresh.OpenFiles[d]) << what << " drive " << d;
        EXPECT_EQ(e.FileList[d], fresh.FileList[d]) << what << " drive " << d;
        EXPECT_EQ(e.fcbList[d], fresh.fcbList[d]) << what << " drive " << d;
        EXPECT_EQ(e.clean[d], fresh.clean[d]) << what << " drive " << d;
        EXPECT_EQ(e.flpp[d], fresh.flpp[d]) << what << " drive " << d;
    }
    EXPECT_EQ(e.ref, fresh.ref) << what;
}

// Emptying the table puts back the built-in table as a whole: nothing of the devices, drive
// kinds, clean marks or driver links of the configuration before survives into the next.
TEST_F(Devices, InitLeavesNothingOfTheTableBefore)
{
    std::string win = dir.mkdir("win");
    // The lines leave marks in different places: a new device with its first and last drive, two
    // drive kinds, clean marks, a path made from the process number, and a third drive on the
    // built-in MDV. A reset that forgets one of these fields is caught below.
    load("DEVICE=WIN1," + win + ",qdos-like\nDEVICE=WIN8," + win + ",native\n"
         "DEVICE=RAM1,/tmp/zk-no-such-ram%d,clean\nDEVICE=MDV3," + win + ",clean qdos-like\n");
    ASSERT_NE(find("WIN"), nullptr);
    ASSERT_NE(find("RAM"), nullptr);
    for (EMUDEV_t& e : drives)
        if (e.qname) e.ref = 0x28000;  // as when linked into QDOS

    init_qdevs();
    const DriveTable fresh;
    EMUDEV_t mdv = fresh.devices[0];
    // A newly made table has the MDV entry without the presence that init_qdevs gives its first
    // two drives, so the copy is marked by hand before the comparison.
    mdv.Present[0] = mdv.Present[1] = 1;
    ASSERT_NE(drives[0].qname, nullptr);
    EXPECT_STREQ(drives[0].qname, "MDV");
    EXPECT_STREQ(drives[0].mountPoints[0], "/ql/qldata/");
    EXPECT_STREQ(drives[0].mountPoints[1], "/ql/qlsoft/");
    for (int d = 2; d < kDrives; ++d) EXPECT_EQ(drives[0].mountPoints[d], nullptr) << d;
    expect_fresh_entry(drives[0], mdv, "MDV");
    for (int i = 1; i < kMaxDevices; ++i) {
        EXPECT_EQ(drives[i].qname, nullptr) << i;
        // Free entries may not keep old paths either, even though their null name already takes
        // them out of use.
        for (int d = 0; d < kDrives; ++d) EXPECT_EQ(drives[i].mountPoints[d], nullptr) << i << " " << d;
        expect_fresh_entry(drives[i], fresh.devices[i], "entry");
    }
}

TEST_F(Devices, UnreachableMountPointIsReportedButDefined)
{
    std::string path = dir.file("absent");
    std::string err = load("DEVICE=FLP1," + path + "\n");
    // The failed stat is only a warning: the drive is defined all the same. Its path stays exactly
    // as written, without the slash that an existing directory gets.
    EXPECT_EQ(err, "zk: problem, stat failed : No such file or directory - MountPoint " + path +
                       " for device FLP1_ may not be accessible\n");
    EMUDEV_t* flp = find("FLP");
    ASSERT_NE(flp, nullptr);
    EXPECT_EQ(flp->Present[0], 1);
    EXPECT_STREQ(flp->mountPoints[0], path.c_str());

    // At verbosity 0 the same line is silent.
    verbose = 0;
    err = load("DEVICE=FLP2," + path + "\n");
    EXPECT_EQ(err, "");
}

TEST_F(Devices, FlagsChooseTheKindOfDrive)
{
    std::string d = dir.mkdir("win");
    struct Case {
        const char* flags;
        int where;
        int clean;
        bool warns;
    } cases[] = {
        {",native", kDriveQLImage, 0, false},     {",qdos-fs", kDriveQLImage, 0, false},
        {",ide-emu", kDriveIdeEmu, 0, false},     {",cd-emu", kDriveCdEmu, 0, false},
        {",qdos-like", kDriveQdosLike, 0, false}, {",qdos-like clean", kDriveQdosLike, 1, false},
        {",clean", kDriveHostDir, 1, false},      {",bogus", kDriveHostDir, 0, true},
    };
    // All cases load onto the same WIN3 entry, so each also shows that a flags field replaces the
    // old kind and clean mark completely: after "qdos-like clean", the line with only "clean" is a
    // host directory again, and "bogus" then drops the clean mark. An unknown flag gives a warning
    // but still defines the drive.
    for (const Case& c : cases) {
        std::string out = load("DEVICE=WIN3," + d + c.flags + "\n");
        EMUDEV_t* win = find("WIN");
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->Where[2], c.where) << c.flags;
        EXPECT_EQ(win->clean[2], c.clean) << c.flags;
        EXPECT_EQ(out.find("WARNING: flag bogus in definition of WIN3_ not recognised") != std::string::npos, c.warns)
            << c.flags << ": " << out;
    }
    // Without a flags field the kind is kept.
    load("DEVICE=WIN3,/dev/null,native\nDEVICE=WIN3,/dev/null\n");
    EXPECT_EQ(find("WIN")->Where[2], kDriveQLImage);
    // A fourth field is ignored.
    load("DEVICE=WIN4," + d + ",native,cd-emu\n");
    EXPECT_EQ(find("WIN")->Where[3], kDriveQLImage);
}

TEST_F(Devices, NamesMatchIgnoringCaseAndEmptyPathsUndefineDrives)
{
    load("DEVICE=mdv2,\n");
    EMUDEV_t* mdv = find("MDV");
    ASSERT_NE(mdv, nullptr);
    // An empty path takes away the one drive named and nothing else: mdv2_ is gone, mdv1_ stays.
    EXPECT_EQ(mdv->Present[1], 0);
    EXPECT_EQ(mdv->Present[0], 1);
    // Units above 8 and names without a unit only create the entry.
    load("DEVICE=DEV9,/tmp\nDEVICE=NUL,/tmp\n");
    ASSERT_NE(find("DEV"), nullptr);
    ASSERT_NE(find("NUL"), nullptr);
    for (int u = 0; u < kDrives; ++u) {
        EXPECT_EQ(find("DEV")->Present[u], 0);
        EXPECT_EQ(find("NUL")->Present[u], 0);
    }
    // An empty name is ignored.
    load("DEVICE=,/tmp\n");
    int used = 0;
    for (const EMUDEV_t& e : drives) used += e.qname != nullptr;
    // The three are MDV, DEV and NUL; the line with an empty name took no entry.
    EXPECT_EQ(used, 3);
}

TEST_F(Devices, FullTableIsReported)
{
    std::string text;
    // Fills each entry that MDV leaves free with a made-up name: i = 1 gives DBX1, i = 2 gives
    // DCX1, and so on. The table is then exactly full without a message, and the next new name is
    // the first to fail.
    for (int i = 1; i < kMaxDevices; ++i) text += "DEVICE=D" + std::string(1, static_cast<char>('A' + i)) + "X1,/tmp\n";
    EXPECT_EQ(load(text), "");
    std::string out = load("DEVICE=ONEMORE1,/tmp\n");
    EXPECT_EQ(out,
              "zk: sorry, no more free entries in Directory Device Driver table\n"
              "zk: check your ~/.kavorc if you really need all this devices\n");
    EXPECT_EQ(find("ONEMORE"), nullptr);
    // A freed entry is reused.
    load("DEVICE=MDV0\nDEVICE=ONEMORE1,/tmp\n");
    ASSERT_NE(find("ONEMORE"), nullptr);
    // Lines take effect in order, so the entry that MDV0 frees is ready for the line after it in
    // the same file.
    EXPECT_STREQ(find("ONEMORE")->mountPoints[0], "/tmp/");
}

// The command line, run through SetParams with a configuration file of our own.
class CommandLine : public Config {
protected:
    void SetUp() override
    {
        // The base class goes first because it assigns settings as a whole. The screen has to be
        // saved separately: it is a global outside settings, and the program name and options can
        // change it.
        Config::SetUp();
        saved_screen = qlscreen;
        settings.script = 0;
        settings.zoom = 2;
        settings.start_iconic = 0;
        settings.parent_window = nullptr;
        screen_changes.do_update = 0;
    }
    void TearDown() override
    {
        qlscreen = saved_screen;
        settings.script = 0;
        // Options such as -v and -p change this global, which restoring settings does not bring
        // back.
        verbose = 2;
        Config::TearDown();
    }

    // Runs SetParams on the arguments; the messages are in `printed` unless `capture` is
    // false (a death test reads them itself).
    void run(const std::string& config, std::vector<std::string> args, bool capture = true)
    {
        std::string cfg = dir.write("kavorc", config);
        EnvVar env("KAVO_CFG", cfg.c_str());
        // SetParams keeps the vector for the SuperBASIC functions: it must outlive the call.
        storage = std::move(args);
        argv.clear();
        // The pointers lead into the strings of storage, so they are taken after the move. The
        // list ends with a null pointer that the count passed to SetParams leaves out.
        for (std::string& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        optind = 0;  // a fresh getopt scan
        if (capture) testing::internal::CaptureStderr();
        SetParams(static_cast<int>(storage.size()), argv.data());
        if (capture) printed = testing::internal::GetCapturedStderr();
    }

    std::vector<char*> argv;
    screen_specs saved_screen{};
    // Owns the text behind argv, and so behind settings.argv, until the next run replaces it.
    std::vector<std::string> storage;
    std::string printed;
};

TEST_F(CommandLine, RamSizes)
{
    struct Case {
        const char* config;
        std::vector<std::string> args;
        int32_t rtop;
    } cases[] = {
        {"RAMTOP=0x2000\n", {"zk"}, 8 << 20},
        {"", {"zk", "-r", "8"}, 8 << 20},
        {"", {"zk", "-r", "2048"}, 2 << 20},
        {"RAMTOP=0x2000\n", {"zk", "-r", "1"}, 1 << 20},
        {"", {"zk"}, 4 << 20},
    };
    // RAMTOP counts in kilobytes: 0x2000 is 8192 KB, or 8 << 20 bytes. The -r option takes small
    // numbers as megabytes and large ones as kilobytes, so 8 and 8192 would mean the same, while
    // 2048 gives 2 MB. The option wins over the file, and with neither the built-in 4096 KB gives
    // 4 MB.
    for (Case& c : cases) {
        settings = kDefaults;
        run(c.config, c.args);
        EXPECT_EQ(bus.ram_top, c.rtop) << c.config << " " << c.args.size();
    }
}

TEST_F(CommandLine, OptionsOverrideTheFile)
{
    run("COLOUR=1\nCPU_HOG=0\n", {"zk", "-m", "-h", "-i", "-z", "3", "-v", "1", "-W", "0x400001"});
    EXPECT_EQ(settings.color, 0);
    EXPECT_EQ(settings.cpu_hog, 1);
    // The processor setting also decides how many idle passes are allowed: 20000 when -h asks for
    // the whole processor, and 5 in the second run, where the file's CPU_HOG=0 stands.
    EXPECT_EQ(ticks.idle_passes, 20000);
    EXPECT_EQ(settings.start_iconic, 1);
    EXPECT_EQ(settings.zoom, 3);
    EXPECT_EQ(verbose, 1);
    EXPECT_STREQ(settings.parent_window, "0x400001");

    run("COLOUR=0\nCPU_HOG=0\n", {"zk", "-c"});
    EXPECT_EQ(settings.color, 1);
    EXPECT_EQ(settings.cpu_hog, 0);
    EXPECT_EQ(ticks.idle_passes, 5);
}

TEST_F(CommandLine, ZoomFromOneToFour)
{
    for (int z = 1; z <= 4; ++z) {
        run("", {"zk", "-z", std::to_string(z)});
        EXPECT_EQ(settings.zoom, z);
    }
    // A bad zoom ends the program with status 1, so each case runs as a death test. Capturing is
    // off because EXPECT_EXIT reads stderr itself to match the message. Text that only begins with
    // a digit, such as 2x, is refused as a whole.
    for (const char* bad : {"0", "5", "9", "abc", "2x", ""})
        EXPECT_EXIT(run("", {"zk", "-z", bad}, false), ::testing::ExitedWithCode(1),
                    std::string("zk: -z ") + bad + ": give a zoom from 1 to 4\n")
            << bad;
}

TEST_F(CommandLine, NoPatchTurnsOnScreenUpdates)
{
    run("", {"zk"});
    EXPECT_EQ(screen_changes.do_update, 0);
    run("", {"zk", "-n"});
    EXPECT_EQ(settings.no_patch, 1);
    EXPECT_EQ(screen_changes.do_update, 1);
    // Neither run nor the assignment of settings clears this flag, so it is put back by hand;
    // otherwise the last check would pass on what -n left behind.
    screen_changes.do_update = 0;
    settings = kDefaults;
    run("NO_PATCH=1\n", {"zk"});
    EXPECT_EQ(screen_changes.do_update, 1);
}

TEST_F(CommandLine, BootCommandScriptAndArguments)
{
    run("", {"zk", "-s", "PRINT 1", "one", "two"});
    EXPECT_EQ(settings.script, 1);
    // The command gets a line end, as if typed and entered. The five arguments are zk, -s, the
    // command, one and two, so the first that belongs to the program is at index 3.
    EXPECT_EQ(settings.boot_command, "PRINT 1\n");
    EXPECT_EQ(settings.boot_kind, 2);
    EXPECT_EQ(settings.argc, 5);
    EXPECT_EQ(settings.first_argument, 3);
    EXPECT_STREQ(settings.argv[settings.first_argument], "one");

    // A run does not clear the script mark of the one before. Without this line the check that -b
    // leaves it off would see the 1 set by -s.
    settings.script = 0;
    run("", {"zk", "-b", "LRUN mdv1_boot"});
    EXPECT_EQ(settings.script, 0);
    EXPECT_EQ(settings.boot_command, "LRUN mdv1_boot\n");

    run("", {"zk", "-p", "arg"});
    // -p also marks a script and silences messages, but takes no command of its own, so arg at
    // index 2 is already the first argument.
    EXPECT_EQ(settings.script, 1);
    EXPECT_EQ(verbose, 0);
    EXPECT_EQ(settings.first_argument, 2);
}

TEST_F(CommandLine, ProgramNameChoosesRomAndScreen)
{
    struct Case {
        const char* argv0;
        std::vector<std::string> extra;
        const char* sysrom;
        int xres, yres;
    } cases[] = {
        {"zk", {}, "myrom", 512, 256},
        {"/usr/local/bin/zk-js", {}, "js_rom", 512, 256},
        {"zkmin", {}, "minerva_rom", 512, 256},
        {"zkjsmin", {}, "minerva_rom", 512, 256},
        {"zk-js", {"-o", "other_rom"}, "other_rom", 512, 256},
        {"zkx", {}, "minerva_rom", 632, 400},
        {"zkxx", {}, "minerva_rom", 720, 512},
        {"/opt/zkxxx", {"-o", "other_rom", "-g", "1024x768"}, "minerva_rom", 800, 600},
        {"/opt/zkx/zk", {}, "myrom", 512, 256},  // only the base name counts
    };
    for (Case& c : cases) {
        // The screen size stays from case to case, so a plain zk after an x name would otherwise
        // still show the larger one.
        qlscreen = saved_screen;
        settings = kDefaults;
        std::vector<std::string> args{c.argv0};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run("SYSROM=myrom\n", args);
        // Only the last part of the path is looked at. A name with js picks js_rom and one with
        // min picks minerva_rom, and min wins when both occur. An -o option beats the js name, but
        // not the x names: zkxxx keeps minerva_rom and its 800 by 600 screen even against -o and
        // -g.
        EXPECT_EQ(settings.sysrom, c.sysrom) << c.argv0;
        EXPECT_EQ(qlscreen.xres, c.xres) << c.argv0;
        EXPECT_EQ(qlscreen.yres, c.yres) << c.argv0;
    }
}

TEST_F(CommandLine, MinervaNoticeDependsOnVerbosity)
{
    run("", {"zkxx"});
    // The change of ROM is announced at verbosity 2, which SetUp chose; -v 1 is enough to keep it
    // quiet.
    EXPECT_EQ(printed, "zk: using Minerva ROM\n");
    settings = kDefaults;
    run("", {"zkxx", "-v", "1"});
    EXPECT_EQ(printed, "");
    settings = kDefaults;
    run("SYSROM=minerva_rom\n", {"zkxx"});
    EXPECT_EQ(printed, "");
}

TEST_F(CommandLine, LongRomNameIsKeptWhole)
{
    run("", {"zk", "-o", std::string(200, 'q')});
    EXPECT_EQ(settings.sysrom, std::string(200, 'q'));
    // Marks that the ROM name came from the -o option.
    EXPECT_TRUE(settings.sysrom_option);
}

TEST_F(CommandLine, FileOptionSetsKavoCfg)
{
    std::string other = dir.write("other", "RAMTOP=512\n");
    EnvVar keep("KAVO_CFG", nullptr);
    // Calls SetParams directly, since run would put its own file in KAVO_CFG. The option works
    // through the environment: the path can be read from KAVO_CFG afterwards, and the 512 KB in
    // that file reach ram_top.
    std::vector<std::string> args{"zk", "-f", other};
    std::vector<char*> arg_ptrs;
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    optind = 0;
    SetParams(3, arg_ptrs.data());
    EXPECT_STREQ(std::getenv("KAVO_CFG"), other.c_str());
    EXPECT_EQ(bus.ram_top, 512 * 1024);
}

TEST_F(Config, BadNumbersAreReportedAndChangeNothing)
{
    struct Case {
        const char* line;
        const char* value;
    } cases[] = {{"RAMTOP=4M", "4M"}, {"RAMTOP=abc", "abc"}, {"COLOUR=x1", "x1"},
                 {"XVID=70000", "70000"}, {"CPU_HOG=", ""}, {"RAMTOP=99999999999999999999", "99999999999999999999"}};
    for (const Case& c : cases) {
        settings = kDefaults;
        std::string out = load(std::string(c.line) + "\n");
        const std::string line = c.line;
        const std::string key = line.substr(0, line.find('='));
        // The range in the message follows the type of the field: RAMTOP is a long and names no
        // limits, while the other keys here are 16-bit and refuse 70000. An empty value is an
        // error for a number, although an empty string value is passed over in silence.
        const bool is_long = key == "RAMTOP";
        EXPECT_EQ(out, "zk: " + cfg_name() + ":1: " + key + " = " + c.value +
                           (is_long ? ": bad number, give a whole number (decimal, 0x hexadecimal or 0 octal)"
                                    : ": bad number, give a whole number from -32768 to 32767 (decimal, 0x "
                                      "hexadecimal or 0 octal)") +
                           "; setting not changed\n")
            << c.line;
        EXPECT_EQ(settings.ramtop, 4096) << c.line;
        EXPECT_EQ(settings.color, 1) << c.line;
        EXPECT_EQ(settings.pref_vid, -1) << c.line;
        EXPECT_EQ(settings.cpu_hog, kDefaults.cpu_hog) << c.line;
    }
}

TEST_F(Config, RomimTakesACommaOrBlanksAndWarnsAboutTheRest)
{
    // A comma, a blank, a tab or a comma with blanks around it all separate the name from the
    // address, and the blanks do not end up in the name. 0xC00Z is refused because of its last
    // letter instead of being read as 0xC00.
    std::string out = load("ROMIM = tk2_rom 0xC000\nROMIM=ext\t0x10000\nROMIM=third , 49152\nROMIM=tk2_rom\n"
                           "ROMIM=x,0xC00Z\n");
    auto roms = romlist();
    ASSERT_EQ(roms.size(), 3u);
    EXPECT_EQ(roms[0], (std::pair<std::string, long>{"tk2_rom", 0xC000}));
    EXPECT_EQ(roms[1], (std::pair<std::string, long>{"ext", 0x10000}));
    EXPECT_EQ(roms[2], (std::pair<std::string, long>{"third", 49152}));
    EXPECT_NE(out.find(":4: ROMIM = tk2_rom: give a file and an address as in ROMIM = tk2_rom,0xC000"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(":5: ROMIM = x,0xC00Z: give a file and an address"), std::string::npos) << out;
}

TEST_F(Config, OnlyAPlainFileIsRead)
{
    EnvVar env("KAVO_CFG", "/dev/zero");
    testing::internal::CaptureStderr();
    ZKParams();  // reading /dev/zero line by line would never end
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zk: Warning: /dev/zero is not a plain file, not read\n");
    EXPECT_EQ(settings.ramtop, 4096);
}

// A helper program is started with its arguments as they are: no shell reads the path (in
// which HOME may hold anything) or the argument.
TEST_F(Config, HelpersRunWithoutAShell)
{
    // The directory name holds shell commands. A shell that read the path unquoted would run them
    // and leave pwned or pwned2 in the current directory, which is why the test moves to the
    // scratch directory and looks for the files there.
    std::string odd = dir.mkdir("lib;touch pwned;$(touch pwned2)");
    std::string helper = odd + "/helper";
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // it is started. It writes its first argument to a file next to itself, which shows whether
    // the text arrived as one piece.
    std::ofstream(helper) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/got\"\n";
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    // The helper runs in the scratch directory; the tests after this one run where they began.
    const auto cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // The output is read straight after this call, so run_helper has to wait for the helper to
    // finish before it returns.
    EXPECT_TRUE(run_helper(helper, "a b; touch pwned3"));
    std::filesystem::current_path(cwd);
    std::ifstream got(odd + "/got");
    std::string text((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "a b; touch pwned3");
    for (const char* f : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
    EXPECT_FALSE(run_helper(dir.file("no-such-helper"), nullptr));
}

TEST_F(Devices, FlagsAreWholeWords)
{
    std::string d = dir.mkdir("ram");
    struct Case {
        const char* flags;
        int where;
        int clean;
    } cases[] = {{"noclean", kDriveHostDir, 0}, {"unclean", kDriveHostDir, 0}, {"clean", kDriveHostDir, 1},
                 {"qdos-like clean", kDriveQdosLike, 1}, {"qdos-likely", kDriveHostDir, 0},
                 {"xnative", kDriveHostDir, 0}};
    // A search for the flag anywhere in the text would find clean in noclean and unclean, and
    // native in xnative. Unknown words must leave a plain host directory without the clean mark,
    // also right after a case that set both.
    for (const Case& c : cases) {
        load("DEVICE=RAM1," + d + "," + c.flags + "\n");
        EMUDEV_t* ram = find("RAM");
        ASSERT_NE(ram, nullptr);
        EXPECT_EQ(ram->clean[0], c.clean) << c.flags;
        EXPECT_EQ(ram->Where[0], c.where) << c.flags;
    }
}

TEST_F(Devices, ADeviceLineNamesItsDeviceExactly)
{
    std::string d = dir.mkdir("m");
    // M and MD are both beginnings of MDV. If a beginning were enough to match, these lines would
    // overwrite the paths of mdv1_ and mdv2_ instead of making two new entries.
    load("DEVICE=M1," + d + "\nDEVICE=MD2," + d + "\n");
    EMUDEV_t* mdv = find("MDV");
    ASSERT_NE(mdv, nullptr);
    EXPECT_STREQ(mdv->mountPoints[0], "/ql/qldata/");
    EXPECT_STREQ(mdv->mountPoints[1], "/ql/qlsoft/");
    ASSERT_NE(find("M"), nullptr);
    ASSERT_NE(find("MD"), nullptr);
    EXPECT_EQ(std::string(find("M")->mountPoints[0]), d + "/");
}

TEST_F(CommandLine, RamSizesOutOfRangeAreBroughtIntoRange)
{
    struct Case {
        const char* config;
        int32_t rtop;
    } cases[] = {
        {"RAMTOP=129\n", 192 << 10}, {"RAMTOP=-1\n", 192 << 10},  {"RAMTOP=255\n", 252 << 10},
        {"RAMTOP=99999\n", 16 << 20}, {"RAMTOP=640\n", 640 << 10},
    };
    // Sizes below the minimum, negative ones included, become 192 KB, and anything above 16 MB
    // becomes 16 MB. Within the range, 255 comes down to 252, a multiple of 4.
    for (const Case& c : cases) {
        settings = kDefaults;
        run(c.config, {"zk"});
        EXPECT_EQ(bus.ram_top, c.rtop) << c.config;
        // The warning has to appear exactly when the size was changed; 640 is the one case that is
        // taken as given.
        EXPECT_EQ(printed.find("Warning: RAMTOP of") != std::string::npos, c.rtop != (640 << 10)) << printed;
    }
}

}  // namespace

namespace {

// -e adds to the ROMIM lines, after them (so that a ROM of the command line at the same
// address is the one that stays); without an address it goes to the ROM port.
TEST_F(CommandLine, ExtensionRomsOfTheCommandLineComeAfterTheFile)
{
    run("ROMIM=tk2_rom,0xC000\n", {"zk", "-e", "mine", "-e", "/roms/other,0x10000"});
    auto roms = romlist();
    // The option can be repeated and takes the same name and address form as a ROMIM line. Both
    // ROMs at 0xC000 stay in the list, so their order is what counts later.
    ASSERT_EQ(roms.size(), 3u);
    EXPECT_EQ(roms[0], (std::pair<std::string, long>{"tk2_rom", 0xC000}));
    EXPECT_EQ(roms[1], (std::pair<std::string, long>{"mine", 0xC000}));
    EXPECT_EQ(roms[2], (std::pair<std::string, long>{"/roms/other", 0x10000}));
}

}  // namespace
