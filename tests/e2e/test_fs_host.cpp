// Host directories as QL drives, through the real zk binary and ROMs: SuperBASIC and
// Toolkit II save, load, list, copy, rename and delete files in temporary host directories
// configured as MDV1_ (names matched exactly) and WIN1_ ("qdos-like").
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/output_lines.h"
#include "e2e/basic_script.h"
#include "e2e/host_drive_dirs.h"
#include "e2e/zk_process.h"
#include "support/file_size_limit.h"

namespace fs = std::filesystem;

namespace {

// Every object below root with its content (files), its target (links) or a mark (dirs).
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> s;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) s[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) s[rel] = "<dir>";
        else s[rel] = slurp(it->path());
    }
    return s;
}

// A 64-byte record of a header store, by host name; empty when there is none.
std::string store_record(const fs::path& dir, const std::string& name)
{
    std::string s = slurp(dir / ".-KAVO-");
    for (size_t at = 0; at + 64 <= s.size(); at += 64) {
        size_t n = (static_cast<uint8_t>(s[at + 14]) << 8) | static_cast<uint8_t>(s[at + 15]);
        if (s.compare(at + 16, n, name) == 0 && n == name.size()) return s.substr(at, 64);
    }
    return {};
}
uint32_t be32(const std::string& r, size_t at)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(r[at])) << 24) | (static_cast<uint8_t>(r[at + 1]) << 16) |
           (static_cast<uint8_t>(r[at + 2]) << 8) | static_cast<uint8_t>(r[at + 3]);
}

class HostDrives : public HostDriveDirs {
protected:
    // Runs SuperBASIC lines with MDV1_ and WIN1_ on the two directories, plus extra lines
    // of configuration.
    ZkResult basic(const std::string& program, bool tk2 = false, const std::string& extra_cfg = "",
                   const std::string& sysrom = "js_rom", ZkRun r = {})
    {
        if (tk2 && !have_rom("tk2_rom")) {
            skipped = true;
            return {};
        }
        std::string cfg = "ROMDIR=" + rom_dir() + "/\nSYSROM=" + sysrom + "\n";
        if (tk2) cfg += "ROMIM=tk2_rom,0xC000\n";
        cfg += "DEVICE=MDV1," + mdv.string() + "/\n";
        cfg += "DEVICE=WIN1," + win.string() + "/,qdos-like\n";
        cfg += extra_cfg;
        return run_basic_script(root / "kavorc", cfg, program, std::move(r));
    }

    bool skipped = false;
};

#define SKIP_WITHOUT_TK2() \
    if (skipped) {                       \
        ZK_MISSING_ROM(rom_path("tk2_rom")); \
    }                                    \
    static_assert(true)

TEST_F(HostDrives, SaveLoadLrunNewDirDelete)
{
    fs::create_directories(mdv / "src");
    ZkResult r = basic(
        "10 PRINT \"hello from\"\n20 PRINT 6*7\nSAVE mdv1_keep\nSAVE mdv1_prog\nNEW\nLIST\nPRINT \"after new\"\n"
        "LOAD mdv1_prog\nLIST\nNEW\nLRUN mdv1_prog\nDIR mdv1_\nDELETE mdv1_prog\nPRINT \"deleted\"\nDIR mdv1_\n");
    EXPECT_EQ(slurp(mdv / "keep"), "10 PRINT \"hello from\"\n20 PRINT 6*7\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"after new", "10 PRINT \"hello from\"", "20 PRINT 6*7", "hello from",
                                           "42", "prog", "deleted"}))
        << r.out;
    // The listing shows the subdirectory; after DELETE only the subdirectory is left.
    std::vector<std::string> lines = lines_of(r.out);
    auto del = std::find(lines.begin(), lines.end(), "deleted");
    ASSERT_NE(del, lines.end());
    EXPECT_NE(std::find(lines.begin(), del, "src"), del) << r.out;
    EXPECT_EQ(std::find(del, lines.end(), "prog"), lines.end()) << r.out;
    EXPECT_NE(std::find(del, lines.end(), "src"), lines.end()) << r.out;
    EXPECT_FALSE(fs::exists(mdv / "prog"));
    EXPECT_FALSE(fs::exists(mdv / ".-KAVO-"));  // plain files need no header records
}

TEST_F(HostDrives, MinervaUsesTheSameDrives)
{
    REQUIRE_ROM("minerva_rom");
    ZkResult r = basic("10 PRINT 6*7\nSAVE win1_mprog\nNEW\nLRUN WIN1_MPROG\nDIR win1_\n", false, "", "minerva_rom");
    EXPECT_EQ(slurp(win / "mprog"), "10 PRINT 6*7\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"42", "mprog"})) << r.out;
}

TEST_F(HostDrives, ChannelsWriteAndReadLines)
{
    ZkResult r = basic(
        "OPEN_NEW #4,win1_data\nPRINT #4,\"line one\"\nPRINT #4,\"line two\"\nCLOSE #4\n"
        "OPEN_IN #4,WIN1_DATA\n"
        "REPeat lp: IF EOF(#4): EXIT lp: ELSE INPUT #4,a$: PRINT \"got \";a$\n"
        "CLOSE #4\nPRINT \"closed\"\n");
    EXPECT_EQ(slurp(win / "data"), "line one\nline two\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"got line one", "got line two", "closed"})) << r.out;
}

TEST_F(HostDrives, HostFilesAppearWithLengthAndDate)
{
    std::ofstream(mdv / "hostfile") << "abcdefghij";
    struct utimbuf t {1583298367, 1583298367};  // 2020-03-04 05:06:07 UTC
    ASSERT_EQ(utime((mdv / "hostfile").c_str(), &t), 0);
    ZkResult r = basic("PRINT FLEN(\\mdv1_hostfile);\" \";DATE$(FUPDT(\\mdv1_hostfile))\n", true);
    SKIP_WITHOUT_TK2();
    EXPECT_TRUE(has_line(r.out, "10 2020 Mar 04 05:06:07")) << r.out;
}

TEST_F(HostDrives, Toolkit2CopyRenameWdirMakeDir)
{
    std::ofstream(mdv / "notes") << "some notes\n";
    std::ofstream(win / "proj_a") << "A";
    std::ofstream(win / "proj_b") << "B";
    std::ofstream(win / "taken") << "T";
    ZkResult r = basic(
        "COPY mdv1_notes TO win1_copy\nRENAME win1_copy,win1_renamed\nRENAME win1_renamed,win1_taken\n"
        "MAKE_DIR win1_sub\n"
        "COPY mdv1_notes TO win1_sub_inner\nMAKE_DIR win1_proj\nPRINT \"wdir\"\nWDIR win1_\n"
        "PRINT \"dir\"\nDIR win1_sub_\n",
        true);
    SKIP_WITHOUT_TK2();
    EXPECT_EQ(slurp(win / "renamed"), "some notes\n");
    EXPECT_FALSE(fs::exists(win / "copy"));
    EXPECT_EQ(slurp(win / "taken"), "T");
    EXPECT_TRUE(has_line(r.out, "already exists")) << r.out;
    EXPECT_EQ(slurp(win / "sub" / "inner"), "some notes\n");
    // On the qdos-like drive a new directory takes in the files named after it.
    EXPECT_EQ(slurp(win / "proj" / "a"), "A");
    EXPECT_EQ(slurp(win / "proj" / "b"), "B");
    EXPECT_FALSE(fs::exists(win / "proj_a"));
    EXPECT_TRUE(has_line(r.out, "sub ->")) << r.out;
    EXPECT_TRUE(has_line(r.out, "renamed")) << r.out;
    EXPECT_TRUE(has_lines_in_order(r.out, {"dir", "sub_inner"})) << r.out;
}

TEST_F(HostDrives, SexecAndExecKeepTypeAndDataSpace)
{
    // move.b #42,(b).l ; moveq #5,d0 ; moveq #-1,d1 ; moveq #0,d3 ; trap #1 (MT.FRJOB itself)
    std::string poke =
        "a=RESPR(100): b=a+60\n"
        "POKE_W a,5116: POKE_W a+2,42: POKE_L a+4,b: POKE_W a+8,28677: POKE_W a+10,29439: POKE_W a+12,30208: "
        "POKE_W a+14,20033\n";
    ZkResult r = basic(poke +
                           "SEXEC mdv1_job,a,16,512\nPOKE b,0\nEXEC_W mdv1_job\nPRINT \"job wrote \";PEEK(b)\n"
                           "PRINT FTYP(\\mdv1_job);\" \";FDAT(\\mdv1_job);\" \";FLEN(\\mdv1_job)\n"
                           "COPY mdv1_job TO win1_job2\nPOKE b,0\nEXEC_W win1_job2\nPRINT \"copy wrote \";PEEK(b)\n",
                       true);
    SKIP_WITHOUT_TK2();
    EXPECT_TRUE(has_line(r.out, "job wrote 42")) << r.out;
    EXPECT_TRUE(has_line(r.out, "1 512 16")) << r.out;
    EXPECT_TRUE(has_line(r.out, "copy wrote 42")) << r.out;
    EXPECT_EQ(fs::file_size(mdv / "job"), 16u);
    for (const fs::path& dir : {mdv, win}) {
        std::string rec = store_record(dir, dir == mdv ? "job" : "job2");
        ASSERT_EQ(rec.size(), 64u) << dir;
        EXPECT_EQ(be32(rec, 0), 1u);      // in use
        EXPECT_EQ(rec[5], 1);             // executable
        EXPECT_EQ(be32(rec, 6), 512u);    // data space
    }
}

TEST_F(HostDrives, DeleteFreesTheRecordAndANewFileReusesIt)
{
    std::string poke = "a=RESPR(100): POKE_W a,20085\n";  // rts
    ZkResult r = basic(poke + "SEXEC mdv1_one,a,2,100\nSEXEC mdv1_two,a,2,200\nDELETE mdv1_one\n"
                              "SEXEC mdv1_three,a,2,300\n",
                       true);
    SKIP_WITHOUT_TK2();
    std::string s = slurp(mdv / ".-KAVO-");
    ASSERT_EQ(s.size(), 128u);  // three went into one's freed record
    EXPECT_EQ(store_record(mdv, "one"), "");
    EXPECT_EQ(be32(store_record(mdv, "two"), 6), 200u);
    EXPECT_EQ(be32(store_record(mdv, "three"), 6), 300u);
    EXPECT_EQ(s.substr(16, 5), "three");
}

// Errors a user can provoke: the SuperBASIC message, and nothing changed on the host.
TEST_F(HostDrives, UserErrorsLeaveTheHostAlone)
{
    std::ofstream(mdv / "prog") << "10 PRINT 1\n";
    std::ofstream(outside / "victim") << "secret";
    fs::create_symlink(outside, mdv / "link");
    fs::create_symlink(outside / "newfile", mdv / "dangle");
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"OPEN_IN #4,mdv1_nothere", "not found"},
        {"OPEN_NEW #4,mdv1_prog", "already exists"},
        {"OPEN_IN #4,mdv1_prog: PRINT #4,\"x\"", "read only"},
        {"CLOSE #4", nullptr},
        {"OPEN_IN #4,\"mdv1_../outside/victim\"", "bad parameter"},
        {"OPEN_NEW #4,\"mdv1_/tmp/escape\"", "bad parameter"},
        {"DELETE \"mdv1_../outside/victim\"", "bad parameter"},
        {"OPEN_IN #4,mdv1_link_victim", "not found"},
        {"OPEN_IN #4,\"mdv1_link/victim\"", "not found"},
        {"OPEN_NEW #4,mdv1_link_new", "not found"},
        {"OPEN_NEW #4,mdv1_dangle", "not found"},
        {"DELETE mdv1_link_victim", "not found"},
        {"OPEN_IN #4,\"win1_.._outside_victim\"", "not found"},
        {"OPEN_NEW #4,\"mdv1_.-KAVO-\"", "bad parameter"},
        {"OPEN_IN #4,mdv3_prog", "not found"},
    };
    std::string program;
    std::vector<std::string> want;
    for (const Case& c : cases) {
        program += std::string(c.line) + "\n";
        if (c.message) {
            program += std::string("PRINT \"after ") + c.line[0] + "\"\n";
            want.push_back(c.message);
        }
    }
    auto before = snapshot(root);
    ZkResult r = basic(program);
    EXPECT_TRUE(has_lines_in_order(r.out, want)) << r.out;
    size_t errors = 0;
    for (const std::string& l : lines_of(r.out))
        for (const char* m : {"not found", "already exists", "read only", "bad parameter"})
            if (l == m) ++errors;
    EXPECT_EQ(errors, want.size()) << r.out;
    fs::remove(root / "kavorc");
    auto after = snapshot(root);
    after.erase("kavorc");
    before.erase("kavorc");
    EXPECT_EQ(after, before);
}

// Killed while it keeps storing headers, the emulator leaves the other files' records whole.
TEST_F(HostDrives, KilledDuringHeaderUpdatesLosesNoOtherRecord)
{
    REQUIRE_ROM("tk2_rom");
    // Records of three files that the run never touches, written as the host sees them.
    std::string records;
    for (const char* n : {"keep_a", "keep_b", "keep_c"}) {
        std::string r(64, '\0');
        r[3] = 1;
        r[5] = 1;
        r[8] = 0x12;
        r[15] = static_cast<char>(std::strlen(n));
        r.replace(16, std::strlen(n), n);
        records += r;
        std::ofstream(mdv / n) << "x";
    }
    std::ofstream(mdv / ".-KAVO-", std::ios::binary) << records;
    std::string cfg = "ROMDIR=" + rom_dir() + "/\nSYSROM=js_rom\nROMIM=tk2_rom,0xC000\nDEVICE=MDV1," +
                      mdv.string() + "/\n";
    std::ofstream(root / "kavorc") << cfg;
    ZkRun r;
    r.args = {"-p"};
    r.env["KAVO_CFG"] = (root / "kavorc").string();
    r.input = "a=RESPR(100): POKE_W a,20085\n"
              "FOR i=1 TO 100000: SEXEC \"mdv1_f\"&(i MOD 20),a,2,i+100: DELETE \"mdv1_f\"&((i+7) MOD 20)\n";
    r.keep_input_open = true;
    // Killed in the middle of the loop: a while after it has stored its first header.
    r.signals = {{700, SIGKILL}};
    const std::filesystem::path store = mdv / ".-KAVO-";
    const uintmax_t untouched = records.size();
    r.signals_from = [store, untouched] {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(store, ec);
        return !ec && size > untouched;
    };
    ZkResult res = run_zk(r);
    EXPECT_EQ(res.term_signal, SIGKILL) << res.out;
    std::string s = slurp(mdv / ".-KAVO-");
    EXPECT_EQ(s.size() % 64, 0u);
    EXPECT_EQ(s.substr(0, records.size()), records);  // the untouched records, byte for byte
    EXPECT_GT(s.size(), records.size()) << "the run stored no header before it was killed";
    std::map<std::string, int> in_use;
    for (size_t at = records.size(); at + 64 <= s.size(); at += 64) {
        std::string rec = s.substr(at, 64);
        size_t n = static_cast<uint8_t>(rec[15]);
        ASSERT_LE(n, 36u);
        std::string name = rec.substr(16, n);
        EXPECT_EQ(name.rfind("f", 0), 0u) << name;
        if (be32(rec, 0) == 1) ++in_use[name];
        EXPECT_EQ(rec[5], 1) << name;
    }
    for (const auto& [name, count] : in_use) EXPECT_EQ(count, 1) << name;
}

TEST_F(HostDrives, WritingPastTheHostLimitIsDriveFull)
{
    ZkResult r;
    {
        // A file-size limit that the child inherits.
        const FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        r = basic("OPEN_NEW #4,mdv1_big\nFOR i=1 TO 200: PRINT #4,\"01234567890123456789012345678901234567\"\n"
                  "CLOSE #4\n");
    }
    EXPECT_TRUE(has_line(r.out, "drive full")) << r.out;
    EXPECT_EQ(fs::file_size(mdv / "big"), 4096u);
}

// After Fork_KAVO each copy of the emulator reads an open file from where it was, on a
// descriptor of its own: the child's read does not move the parent's position.
// Both copies go on from where the file stood at the fork, also when the parent reads on at
// once, before the child has had its turn. Each copy writes what it read to a file of its
// own, since the two copies' lines on the one output may run into each other.
TEST_F(HostDrives, ForkedCopiesKeepTheirOwnFilePositions)
{
    std::ofstream(mdv / "lines") << "one\ntwo\nthree\n";
    ZkResult r = basic(
        "10 OPEN_IN #4,mdv1_lines: INPUT #4,a$\n20 p=Fork_KAVO\n"
        "30 IF p=0 THEN INPUT #4,b$: OPEN_NEW #5,mdv1_child: PRINT #5,b$: CLOSE #5: Kill_KAVO 5\n"
        "40 INPUT #4,c$: OPEN_NEW #5,mdv1_parent: PRINT #5,c$: CLOSE #5\nRUN\n");
    // The run ends when both copies have closed the output, so the child has written by now.
    EXPECT_EQ(slurp(mdv / "child"), "two\n") << r.out;
    EXPECT_EQ(slurp(mdv / "parent"), "two\n") << r.out;
}

TEST_F(HostDrives, ForeignImageOnAMediumDriveIsRefusedClearly)
{
    std::ofstream(root / "flp.img") << std::string(1024, '\0');
    ZkResult r = basic("OPEN_IN #4,flp1_x\n", false, "DEVICE=FLP1," + (root / "flp.img").string() + ",native\n");
    // 1024 zero bytes are no QL medium: the image layer says so and the open finds nothing.
    EXPECT_TRUE(has_lines_in_order(r.out, {"unrecognised format, not a QDOS medium?", "not found"})) << r.out;
}

TEST_F(HostDrives, RamDeviceDirectoryIsMadeAtStartAndWipedAtExit)
{
    fs::path ram = root / "ram";  // given without a trailing "/"
    ZkResult r = basic("SAVE ram1_x\nDIR ram1_\n", false, "DEVICE=RAM1," + ram.string() + ",clean\n");
    EXPECT_TRUE(has_line(r.out, "x")) << r.out;
    EXPECT_FALSE(fs::exists(ram));
}

TEST_F(HostDrives, CopyOfOneMegabyteBetweenDrivesIsFast)
{
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
    std::ofstream(mdv / "big", std::ios::binary) << data;
    ZkResult base = basic("PRINT 1\n", true);
    SKIP_WITHOUT_TK2();
    ZkResult copy = basic("COPY mdv1_big TO win1_big\n", true);
    EXPECT_EQ(slurp(win / "big"), data);
    double extra = copy.wall_seconds - base.wall_seconds;
    std::printf("[ figures  ] 1 MB COPY: run %.3f s, baseline %.3f s, difference %.3f s\n", copy.wall_seconds,
                base.wall_seconds, extra);
    EXPECT_LT(extra, 1.0);
}

// Toolkit II's DIR shows free and total sectors from FS.XINF, two sectors a unit of 1024
// bytes: the host file system's own figures, held within the word Toolkit II reads.
TEST_F(HostDrives, Toolkit2DirShowsTheHostFileSystemsRoom)
{
    fs::path ram = root / "ram";
    ZkResult r = basic("DIR mdv1_\nDIR ram1_\n", true, "DEVICE=RAM1," + ram.string() + "/,clean\n");
    SKIP_WITHOUT_TK2();
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mdv.c_str(), &st), 0);  // the RAM drive is on the same file system
    const uint64_t total = 2 * std::min<uint64_t>(st.f_blocks * st.f_frsize / 1024, 65535);
    const uint64_t room = 2 * std::min<uint64_t>(st.f_bavail * st.f_frsize / 1024, 65535);
    int shown = 0;
    for (const std::string& l : lines_of(r.out)) {
        unsigned long f = 0, t = 0;
        char rest[16] = {};
        if (std::sscanf(l.c_str(), "%lu/%lu %15s", &f, &t, rest) != 3 || std::string(rest) != "sectors") continue;
        ++shown;
        EXPECT_EQ(t, total) << l;
        EXPECT_LE(f, t) << l;
        // Others write to the same file system meanwhile: free room is close, not exact,
        // unless it is beyond the word.
        if (room == 2 * 65535) EXPECT_EQ(f, room) << l;
        else EXPECT_NEAR(static_cast<double>(f), static_cast<double>(room), 8192) << l;
    }
    EXPECT_EQ(shown, 2) << r.out;
}

// Links that lead outside the drive are listed but cannot be looked into: zk says so once
// for each, on standard error, however often the directory is listed (Toolkit II's RENAME
// lists it too).
TEST_F(HostDrives, LinksOutOfTheDriveAreReportedOnceEach)
{
    std::ofstream(outside / "secret") << "outside";
    std::ofstream(mdv / "plain") << "x";
    fs::create_symlink(outside / "secret", mdv / "to_file");
    fs::create_symlink("../outside", mdv / "to_dir");
    ZkRun r;
    r.args = {"-v", "1"};
    ZkResult res = basic("DIR mdv1_\nDIR mdv1_\nRENAME mdv1_plain,mdv1_moved\nDIR mdv1_\n", true, "", "js_rom", r);
    SKIP_WITHOUT_TK2();
    EXPECT_TRUE(fs::exists(mdv / "moved"));
    std::vector<std::string> out = lines_of(res.out);
    EXPECT_EQ(std::count(out.begin(), out.end(), "to_file"), 3) << res.out;
    EXPECT_EQ(std::count(out.begin(), out.end(), "to_dir"), 3) << res.out;
    const std::string mount = mdv.string() + "/";
    std::vector<std::string> err = lines_of(res.err);
    std::sort(err.begin(), err.end());  // in the order the host lists the directory
    EXPECT_EQ(err,
              (std::vector<std::string>{"zk: no file information for " + mount + "to_dir: a link that leads outside the drive",
                                        "zk: no file information for " + mount + "to_file: a link that leads outside the drive"}))
        << res.err;
    // Silent at the default verbosity of script mode.
    fs::rename(mdv / "moved", mdv / "plain");
    ZkResult quiet = basic("DIR mdv1_\n", true);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace

// Code loaded over code that has run many times (and so is translated) runs as loaded: LBYTES
// of a second version to the same place, and a POKE into it from SuperBASIC. The code stores
// its number 32 bytes on: LEA data(PC),A0; MOVE.W #n,(A0); MOVEQ #0,D0; RTS.
TEST_F(HostDrives, CodeLoadedOverRunCodeRunsAsLoaded)
{
    auto code = [](uint16_t n) {
        const uint16_t words[] = {0x41FA, 0x001E, 0x30BC, n, 0x7000, 0x4E75};
        std::string s;
        for (uint16_t w : words) s += {static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)};
        return s;
    };
    std::ofstream(mdv / "one", std::ios::binary) << code(0x1234);
    std::ofstream(mdv / "two", std::ios::binary) << code(0x5678);
    ZkResult r = basic(
        "a=RESPR(64)\nLBYTES mdv1_one,a\nFOR i=1 TO 300: CALL a\nPRINT \"one \";PEEK_W(a+32)\n"
        "LBYTES mdv1_two,a\nFOR i=1 TO 300: CALL a\nPRINT \"two \";PEEK_W(a+32)\n"
        "POKE_W a+6,4660\nFOR i=1 TO 300: CALL a\nPRINT \"poked \";PEEK_W(a+32)\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"one 4660", "two 22136", "poked 4660"})) << r.out;
}
