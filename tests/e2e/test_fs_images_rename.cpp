// RENAME on image drives through the real zk binary and ROMs: FS.RENAM from a machine-code
// routine under both ROMs, and Toolkit II's RENAME under JS. On the floppy the entry takes
// the new name; on the hard disk a name that leads into a directory moves the file there.
// Taken names, another drive and over-long names are refused with QDOS's messages; the
// images are read back with the independent reader and checked. FORMAT on the same drives.
#include "e2e/image_drives.h"

namespace image_e2e {
namespace {

using ImageRename = ImageDriveTest;

// FS.RENAM of `from` (opened with key 0) to `to`, at most 14 characters: the new name goes
// into the routine's 16-byte buffer at mc+42, where A1 points for the operation.
std::string rename_op(const std::string& tag, const std::string& from, const std::string& to)
{
    std::string s = "t$=\"" + to + "\": POKE_W mc+42,LEN(t$): FOR i=1 TO LEN(t$): POKE mc+43+i,CODE(t$(i))\n";
    return s + channel_op(tag, from, 0, 0x4A);
}

TEST_P(ImageRename, FsRenamRenamesAndMovesFilesAndRefusesWhatQdosRefuses)
{
    struct Case {
        const char* from;
        const char* to;
        const char* message;  // or null for none
    };
    const Case cases[] = {
        {"flp1_data", "flp1_moved", nullptr},   // floppy: in place
        {"flp1_prog", "FLP1_MOVED", "already exists"},
        {"flp1_prog", "flp2_prog", "not found"},  // another drive
        {"flp1_prog", "flp1_", "bad name"},
        {"win1_top", "win1_d_top", nullptr},    // into the directory d
        {"win1_d_f", "win1_d_e", "already exists"},  // the directory's name
        {"win1_d_e_deep", "win1_deep", nullptr},  // two levels up, to the root
        {"win1_d_top", "win1_d_top2", nullptr},   // within d
    };
    std::string script = channel_op_routine();
    for (size_t i = 0; i < std::size(cases); ++i) script += rename_op(std::to_string(i), cases[i].from, cases[i].to);
    script += "PRINT \"list\"\nDIR flp1_\nDIR win1_d_\n";
    ZkResult r = basic(script);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string k = std::to_string(i);
        std::vector<std::string> want;
        if (cases[i].message) want.push_back(cases[i].message);
        EXPECT_EQ(lines_between(r.out, "case " + k, "done " + k), want) << cases[i].from << " to " << cases[i].to << "\n" << r.out;
    }
    EXPECT_TRUE(has_lines_in_order(r.out, {"list", sectors_line(1425, 1440), "prog", "moved", sectors_line(4048, 4096), dir_line("d_e"), "d_f", "d_top2"}))
        << r.out;
    const qdcheck::Image dd = image(flp1), wa = image(win1);
    EXPECT_SOUND(dd);
    EXPECT_SOUND(wa);
    EXPECT_EQ(dd.contents("moved").value_or("missing"), floppy_data());
    EXPECT_FALSE(dd.find("data").has_value());
    EXPECT_EQ(dd.contents("prog").value_or("missing"), kProgram);
    EXPECT_EQ(dd.free_sectors(), 1425);
    EXPECT_EQ(wa.contents("d_top2").value_or("missing"), top_data());
    EXPECT_FALSE(wa.find("top").has_value());
    EXPECT_FALSE(wa.find("d_top").has_value());
    EXPECT_EQ(wa.contents("deep").value_or("missing"), kDeep);
    EXPECT_FALSE(wa.find("d_e_deep").has_value());
    EXPECT_EQ(wa.contents("d_f").value_or("missing"), kInner);
    EXPECT_EQ(wa.free_sectors(), 4048);  // 1012 groups of 4
}

INSTANTIATE_TEST_SUITE_P(RomSetups, ImageRename, ::testing::ValuesIn(kRomSetups), setup_name);

// Toolkit II's RENAME, with the default directory for a name without a drive.
using ImageRenameToolkit2 = ImageDriveTest;

TEST_P(ImageRenameToolkit2, RenameKeywordOnFloppyAndHardDisk)
{
    ZkResult r = basic("RENAME flp1_prog TO flp1_program\nPRINT \"a\"\nRENAME win1_top TO win1_d_top\nPRINT \"b\"\n"
                       "RENAME flp1_data TO flp1_program\nPRINT \"c\"\nDATA_USE win1_d_\nRENAME f TO g\nPRINT \"d\"\n"
                       "RENAME win1_d_g TO win1_" + std::string(40, 'x') + "\nPRINT \"e\"\n");
    EXPECT_EQ(lines_between(r.out, "a", "b"), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(lines_between(r.out, "b", "c"), std::vector<std::string>{"already exists"}) << r.out;
    EXPECT_EQ(lines_between(r.out, "c", "d"), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(lines_between(r.out, "d", "e"), std::vector<std::string>{"bad name"}) << r.out;
    const qdcheck::Image dd = image(flp1), wa = image(win1);
    EXPECT_SOUND(dd);
    EXPECT_SOUND(wa);
    EXPECT_EQ(dd.contents("program").value_or("missing"), kProgram);
    EXPECT_EQ(dd.contents("data").value_or("missing"), floppy_data());
    EXPECT_EQ(wa.contents("d_top").value_or("missing"), top_data());
    EXPECT_EQ(wa.contents("d_g").value_or("missing"), kInner);
    EXPECT_FALSE(wa.find("d_f").has_value());
}

INSTANTIATE_TEST_SUITE_P(Js, ImageRenameToolkit2, ::testing::Values(kRomSetups[0]), setup_name);

}  // namespace
}  // namespace image_e2e

namespace image_e2e {
namespace {

using ImageFormat = ImageDriveTest;

// FORMAT on image drives under both ROMs: the medium anew, of the same kind and size, with
// the new name and no files; refused while a file of the drive is open, and on a host
// directory drive as before.
TEST_P(ImageFormat, FormatMakesTheMediumAnewInPlace)
{
    const auto size_dd = fs::file_size(flp1), size_wa = fs::file_size(win1);
    ZkResult r = basic("OPEN #3,win1_top\nPRINT \"a\"\nFORMAT win1_BUSY\nPRINT \"b\"\nCLOSE #3\n"
                       "FORMAT flp1_FRESHDD\nFORMAT win1_FRESH_HARD_DISK\nPRINT \"c\"\nFORMAT mdv1_HOST\nPRINT \"d\"\n"
                       "OPEN_NEW #4,win1_after: PRINT #4,\"written after\": CLOSE #4\nPRINT \"e\"\n");
    EXPECT_EQ(lines_between(r.out, "a", "b"), std::vector<std::string>{"in use"}) << r.out;
    EXPECT_EQ(lines_between(r.out, "b", "c"), (std::vector<std::string>{"1434/1440 sectors", "4084/4096 sectors"})) << r.out;
    const std::vector<std::string> host = lines_between(r.out, "c", "d");
    ASSERT_EQ(host.size(), 1u) << r.out;
    EXPECT_EQ(host[0].rfind("not implemented", 0), 0u) << host[0];
    EXPECT_EQ(lines_between(r.out, "d", "e"), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(fs::file_size(flp1), size_dd);
    EXPECT_EQ(fs::file_size(win1), size_wa);
    const std::vector<uint8_t> dd_bytes = read_bytes(flp1), wa_bytes = read_bytes(win1);
    EXPECT_EQ(std::string(dd_bytes.begin(), dd_bytes.begin() + 14), "QL5AFRESHDD   ");
    EXPECT_EQ(std::string(wa_bytes.begin(), wa_bytes.begin() + 4), "QLWA");
    EXPECT_EQ(std::string(wa_bytes.begin() + 6, wa_bytes.begin() + 6 + 15), "FRESH_HARD_DISK");
    const qdcheck::Image dd = image(flp1), wa = image(win1);
    EXPECT_SOUND(dd);
    EXPECT_SOUND(wa);
    EXPECT_TRUE(dd.root().empty());
    EXPECT_FALSE(wa.find("top").has_value());
    EXPECT_FALSE(wa.find("d").has_value());
    EXPECT_EQ(wa.contents("after").value_or("missing"), "written after\n");
}

INSTANTIATE_TEST_SUITE_P(RomSetups, ImageFormat, ::testing::ValuesIn(kRomSetups), setup_name);

}  // namespace
}  // namespace image_e2e
