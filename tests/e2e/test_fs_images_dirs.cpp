// Directories on image drives through the real zk binary: MAKE_DIR (Toolkit II) makes a real
// directory on a hard disk, takes in the files already named after it, and can be deleted
// once emptied; a floppy says it cannot and keeps no file of that name; a disk of more sectors than a signed word counts
// shows sensible numbers in the ROM's DIR, and Toolkit II's DIR names it by its medium name;
// a new image made by zk-mkimage works as a drive.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "e2e/image_drives.h"

namespace image_e2e {
namespace {

using ImageDrivesDirs = ImageDriveTest;

TEST_P(ImageDrivesDirs, MakeDirMakesADirectoryThatTakesFilesAndGoesWhenEmpty)
{
    ZkResult r = basic(
        "OPEN_NEW #4,win1_zz_before: PRINT #4,\"made first\": CLOSE #4\n"
        "MAKE_DIR win1_zz\nPRINT \"made\"\n"
        "OPEN_NEW #4,win1_zz_after: PRINT #4,\"made inside\": CLOSE #4\n"
        "DIR win1_zz_\nPRINT \"listed\"\n"
        "MAKE_DIR flp1_nodir\nPRINT \"floppy\"\n"
        "DELETE win1_zz\nPRINT \"full\"\n");
    // The directory and its two files: a group each.
    std::vector<std::string> listed = lines_between(r.out, "made", "listed");
    listed.erase(std::remove(listed.begin(), listed.end(), std::string()), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{medium_line("HARDDISKVO"), sectors_line(4036, 4096), "zz_before", "zz_after"}))
        << r.out;
    EXPECT_EQ(lines_between(r.out, "listed", "floppy"), std::vector<std::string>{"not implemented"}) << r.out;
    const qdcheck::Image wa = image(win1);
    EXPECT_SOUND(wa);
    const auto zz = wa.find("zz");
    ASSERT_TRUE(zz.has_value());
    EXPECT_TRUE(zz->is_dir());
    // Both files are inside the directory, none is left in the root.
    std::vector<std::string> inside, at_top;
    for (const qdcheck::Entry& e : wa.directory(zz->number, zz->length)) inside.push_back(e.name);
    for (const qdcheck::Entry& e : wa.root()) at_top.push_back(e.name);
    EXPECT_EQ(inside, (std::vector<std::string>{"zz_before", "zz_after"}));
    EXPECT_EQ(at_top, (std::vector<std::string>{"d", "top", "zz"}));
    EXPECT_EQ(wa.contents("zz_before").value_or("missing"), "made first\n");
    EXPECT_EQ(wa.contents("zz_after").value_or("missing"), "made inside\n");
    EXPECT_EQ(lines_between(r.out, "floppy", "full"), std::vector<std::string>{"in use"}) << r.out;
    // The failed MAKE_DIR leaves nothing on the floppy: not the file Toolkit II made first,
    // nor the block it took.
    const qdcheck::Image dd = image(flp1);
    EXPECT_SOUND(dd);
    EXPECT_FALSE(dd.find("nodir").has_value());
    EXPECT_EQ(dd.free_sectors(), 1425);

    // Emptied, it goes, and its group with it.
    r = basic("DELETE win1_zz_before\nDELETE win1_zz_after\nDELETE win1_zz\nPRINT \"gone\"\nDIR win1_\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"gone", medium_line("HARDDISKVO"), sectors_line(4048, 4096), dir_line("d"),
                                           "top"}))
        << r.out;
    const qdcheck::Image after = image(win1);
    EXPECT_SOUND(after);
    EXPECT_FALSE(after.find("zz").has_value());
    EXPECT_EQ(after.free_sectors(), 4048);
}

INSTANTIATE_TEST_SUITE_P(Js, ImageDrivesDirs, ::testing::Values(kRomSetups[0]), setup_name);

// The 40 MB disk of real QL software, 81,920 sectors: the ROM's own DIR (Minerva) shows
// numbers that a signed word holds, never -1; Toolkit II's DIR names the disk "QL-SD".
class LargeDisk : public ImageDriveTest {
protected:
    std::string games;
    void SetUp() override
    {
        ImageDriveTest::SetUp();
        const std::string gz = ZK_SOURCE_DIR "/../shared/compat/games.win.gz";
        if (access(gz.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << gz;
        games = (root / "games.win").string();
        const std::string cmd = "gunzip -c '" + gz + "' > '" + games + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    ZkResult run(const std::string& program)
    {
        ZkRun r;
        r.env["HOME"] = root.string();
        return run_basic_script(root / "kavorc", config() + "DEVICE=WIN2," + games + ",qdos-fs\n", program, r);
    }
};

TEST_P(LargeDisk, DirShowsSectorCountsTheRomCanPrintAndTheMediumName)
{
    const ZkResult r = run("DIR win2_\nPRINT \"end\"\n");
    const std::vector<std::string> lines = lines_of(r.out);
    size_t at = 0;
    while (at < lines.size() && lines[at].find("sectors") == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << r.out << r.err;
    EXPECT_EQ(lines[at].find("-1"), std::string::npos) << lines[at];
    EXPECT_NE(lines[at].find(tk2() ? "/81920 sectors" : "/32767 sectors"), std::string::npos) << lines[at];
    ASSERT_GT(at, 0u);
    EXPECT_EQ(lines[at - 1], tk2() ? "QL-SD" : "QL-SD     ") << r.out;
}

INSTANTIATE_TEST_SUITE_P(RomSetups, LargeDisk, ::testing::ValuesIn(kRomSetups), setup_name);

// zk-mkimage, installed beside zk, makes a new hard disk of a given size and floppies of both
// densities; zk then writes to them as to any other image, and an existing file is never
// overwritten.
TEST_P(ImageDrivesDirs, NewImagesFromZkMkimageTakeFiles)
{
    const std::string tool = std::filesystem::path(ZK_BINARY).parent_path() / "zk-mkimage";
    const std::string wa = (root / "new.win").string(), dd = (root / "new.flp").string();
    ASSERT_EQ(std::system(("'" + tool + "' QLWA '" + wa + "' 20000 FRESH").c_str()), 0);
    ASSERT_EQ(std::system(("'" + tool + "' QL5A '" + dd + "' EMPTY").c_str()), 0);
    EXPECT_NE(std::system(("'" + tool + "' QL5B '" + dd + "' 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system(("'" + tool + "' QLWA '" + (root / "x.win").string() + "' 12 2>/dev/null").c_str()), 0);
    ZkRun r;
    r.env["HOME"] = root.string();
    const ZkResult z = run_basic_script(root / "kavorc",
                                        config() + "DEVICE=WIN2," + wa + ",qdos-fs\nDEVICE=FLP3," + dd + ",native\n",
                                        "OPEN_NEW #4,win2_hello: PRINT #4,\"new disk\": CLOSE #4\n"
                                        "OPEN_NEW #4,flp3_hello: PRINT #4,\"new floppy\": CLOSE #4\n"
                                        "PRINT \"written\"\nDIR win2_\nDIR flp3_\n",
                                        r);
    EXPECT_TRUE(has_lines_in_order(z.out, {"written", tk2() ? "FRESH" : "FRESH     ", sectors_line(19972, 20000),
                                           "hello", tk2() ? "EMPTY" : "EMPTY     ", sectors_line(1434 - 3, 1440), "hello"}))
        << z.out;
    const qdcheck::Image w(read_bytes(wa)), f(read_bytes(dd));
    EXPECT_SOUND(w);
    EXPECT_SOUND(f);
    EXPECT_EQ(w.contents("hello").value_or("missing"), "new disk\n");
    EXPECT_EQ(f.contents("hello").value_or("missing"), "new floppy\n");
}

}  // namespace
}  // namespace image_e2e
