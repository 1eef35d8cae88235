// QL-format medium images as QL drives, through the real zk binary and ROMs: listing each
// kind of image, saving, loading and running programs on them (also inside a hard-disk
// subdirectory), copying between them and a host drive, overwriting, and the errors of the
// write side. What zk leaves in the images is read back from the image bytes with an
// independent reader and checked for consistency.
#include "e2e/image_drives.h"

namespace image_e2e {
namespace {

using ImageDrives = ImageDriveTest;

TEST_P(ImageDrives, ListsEachKindOfImage)
{
    ZkResult r = basic("DIR flp1_\nDIR flp2_\nDIR win1_\nDIR win1_d_\nDIR win1_d_e_\nLRUN flp1_prog\n");
    EXPECT_TRUE(has_lines_in_order(
        r.out, {medium_line("TESTDISK  "), sectors_line(1425, 1440), "prog", "data",                  //
                medium_line("TESTDISK  "), sectors_line(2865, 2880), "bytes",                         //
                medium_line("HARDDISKVO"), sectors_line(4048, 4096), dir_line("d"), "top",            //
                medium_line("HARDDISKVO"), sectors_line(4048, 4096), dir_line("d_e"), "d_f",          //
                medium_line("HARDDISKVO"), sectors_line(4048, 4096), "d_e_deep", "sum is 42", "from the image"}))
        << r.out;
    // The generated images are sound by the independent checker, and listing left them so.
    for (const fs::path& p : {flp1, flp2, win1}) EXPECT_SOUND(image(p));
}

// Reading by lines across sector and block boundaries, and by LBYTES: bytes at the first
// sector's end and on both sides of each block or group boundary (floppy data offset 1472
// is file position 1536, hard-disk offset 1984 file position 2048). Two shared opens of one
// file work together; an exclusive open beside them is "in use".
TEST_P(ImageDrives, ReadsByLinesAndBytes)
{
    ZkResult r = basic(
        "OPEN_IN #4,flp1_data\nn=0\n"
        "REPeat lp: IF EOF(#4): EXIT lp: ELSE INPUT #4,a$: n=n+1: l$=a$\n"
        "CLOSE #4\nPRINT \"lines \";n;\" \";l$\n"
        "a=RESPR(9216): LBYTES flp1_data,a\n"
        "PRINT PEEK(a);\",\";PEEK(a+447);\",\";PEEK(a+448);\",\";PEEK(a+1471);\",\";PEEK(a+1472);\",\";PEEK(a+2999)\n"
        "LBYTES flp2_bytes,a\nPRINT PEEK(a+447);\",\";PEEK(a+1471);\",\";PEEK(a+1472);\",\";PEEK(a+1999)\n"
        "LBYTES win1_top,a\nPRINT PEEK(a+1983);\",\";PEEK(a+1984);\",\";PEEK(a+8999)\n"
        "OPEN_IN #4,WIN1_D_E_DEEP: INPUT #4,a$: CLOSE #4: PRINT a$\n"
        "OPEN_IN #4,FLP1_DATA: OPEN_IN #5,flp1_data: PRINT \"two shared\"\nOPEN #6,flp1_data\n"
        "CLOSE #4: CLOSE #5\nPRINT \"done\"\n");
    auto at = [](const std::string& d, std::initializer_list<size_t> ks) {
        std::string s;
        for (size_t k : ks) s += (s.empty() ? "" : ",") + std::to_string(static_cast<unsigned char>(d[k]));
        return s;
    };
    EXPECT_TRUE(has_lines_in_order(r.out, {"lines 300 line 0299", at(floppy_data(), {0, 447, 448, 1471, 1472, 2999}),
                                           at(hd_data(), {447, 1471, 1472, 1999}), at(top_data(), {1983, 1984, 8999}),
                                           "two levels down", "two shared", "in use", "done"}))
        << r.out;
}

// SAVE, NEW, LOAD, LIST, NEW, LRUN on every kind of image and inside a subdirectory of the
// hard disk; then the saved listing is read out of the image bytes.
TEST_P(ImageDrives, SaveLoadAndLrunOnEveryImage)
{
    const std::string listing = "10 PRINT \"run from the image\"\n20 PRINT 6*7\n";
    std::string script = listing;
    const std::vector<std::string> where = {"flp1_", "flp2_", "win1_", "win1_d_"};
    std::vector<std::string> want;
    for (const std::string& w : where) {
        script += "SAVE " + w + "saved\nNEW\nLOAD " + w + "saved\nLIST\nNEW\nPRINT \"loaded " + w + "\"\nLRUN " + w +
                  "saved\n";
        for (const char* l : {"10 PRINT \"run from the image\"", "20 PRINT 6*7"}) want.push_back(l);
        want.push_back("loaded " + w);
        want.push_back("run from the image");
        want.push_back("42");
    }
    script += "PRINT \"lists\"\nDIR win1_\nDIR win1_d_\n";
    ZkResult r = basic(script);
    EXPECT_TRUE(has_lines_in_order(r.out, want)) << r.out;
    // The root of the hard disk lists d and its own files only; d lists the one saved there.
    EXPECT_TRUE(has_lines_in_order(r.out, {"lists", dir_line("d"), "top", "saved", sectors_line(4040, 4096),
                                           dir_line("d_e"), "d_f", "d_saved"}))
        << r.out;

    for (const fs::path& p : {flp1, flp2}) {
        const qdcheck::Image img = image(p);
        EXPECT_SOUND(img);
        EXPECT_EQ(img.contents("saved").value_or("missing"), listing) << p;
    }
    const qdcheck::Image wa = image(win1);
    EXPECT_SOUND(wa);
    EXPECT_EQ(wa.contents("saved").value_or("missing"), listing);
    EXPECT_EQ(wa.contents("d_saved").value_or("missing"), listing);
    // d_saved is an entry of d, not of the root.
    for (const qdcheck::Entry& e : wa.root()) EXPECT_NE(e.name, "d_saved");
    // Each saved file took one block or group: 3 sectors on each floppy, 4 + 4 on the disk.
    EXPECT_EQ(image(flp1).free_sectors(), 1425 - 3);
    EXPECT_EQ(image(flp2).free_sectors(), 2865 - 3);
    EXPECT_EQ(wa.free_sectors(), 4048 - 8);
}

// COPY from a host drive into each image and out of each image to the host drive, and from
// one image into another: every copy is byte for byte the original.
TEST_P(ImageDrives, CopiesBetweenImagesAndHostByteExact)
{
    const std::string bin = all_byte_values(5000);  // four blocks on a floppy, three groups
    std::ofstream(mdv / "bin", std::ios::binary) << bin;
    ZkResult r = basic(
        "COPY mdv1_bin TO flp1_bin\nCOPY mdv1_bin TO flp2_bin\nCOPY mdv1_bin TO win1_d_e_bin\n"
        "COPY flp1_data TO mdv1_data\nCOPY flp2_bytes TO mdv1_bytes\nCOPY win1_top TO mdv1_top\n"
        "COPY win1_d_e_deep TO mdv1_deep\nCOPY flp2_bytes TO win1_d_bytes\nCOPY win1_top TO flp1_top\n"
        "PRINT \"copied\"\n");
    EXPECT_TRUE(has_line(r.out, "copied")) << r.out;
    EXPECT_EQ(slurp(mdv / "data"), floppy_data());
    EXPECT_TRUE(slurp(mdv / "bytes") == hd_data()) << "flp2_bytes differs";
    EXPECT_EQ(slurp(mdv / "top"), top_data());
    EXPECT_EQ(slurp(mdv / "deep"), kDeep);

    const qdcheck::Image dd = image(flp1), hd = image(flp2), wa = image(win1);
    for (const qdcheck::Image* img : {&dd, &hd, &wa}) EXPECT_SOUND(*img);
    EXPECT_TRUE(dd.contents("bin") == bin) << "flp1_bin differs";
    EXPECT_TRUE(hd.contents("bin") == bin) << "flp2_bin differs";
    EXPECT_TRUE(wa.contents("d_e_bin") == bin) << "win1_d_e_bin differs";
    EXPECT_TRUE(wa.contents("d_bytes") == hd_data()) << "win1_d_bytes differs";
    EXPECT_EQ(dd.contents("top").value_or("missing"), top_data());
    // 5064 bytes take 4 blocks of 1536 bytes, or 3 groups of 2048; 9064 bytes 6 blocks;
    // 2064 bytes 2 groups.
    EXPECT_EQ(dd.free_sectors(), 1425 - 3 * (4 + 6));
    EXPECT_EQ(hd.free_sectors(), 2865 - 3 * 4);
    EXPECT_EQ(wa.free_sectors(), 4048 - 4 * (3 + 2));
}

// Forty files in the floppy's one directory, in the hard disk's root and in one of its
// subdirectories: each directory grows by a block (24 entries of 64 bytes) or a group (32
// entries) as it fills; entries of deleted files are used again for new ones, and the
// directory keeps its length.
TEST_P(ImageDrives, DirectoriesGrowAndReuseEntries)
{
    const std::vector<std::string> dirs = {"flp1_", "win1_", "win1_d_"};
    std::string script;
    for (const std::string& d : dirs)
        script += "FOR i=1 TO 40: OPEN_NEW #4,\"" + d + "f\"&i: PRINT #4,i: CLOSE #4\n"
                  "FOR i=1 TO 20: DELETE \"" + d + "f\"&i\n"
                  "FOR i=1 TO 5: OPEN_NEW #4,\"" + d + "g\"&i: PRINT #4,-i: CLOSE #4\n";
    ZkResult r = basic(script + "PRINT \"made\"\n");
    EXPECT_TRUE(has_line(r.out, "made")) << r.out;
    const qdcheck::Image dd = image(flp1), wa = image(win1);
    EXPECT_SOUND(dd);
    EXPECT_SOUND(wa);
    // 3 + 40 entries in each: two blocks of the floppy, two groups of the disk.
    EXPECT_EQ(dd.root_length(), 43u * 64);
    EXPECT_EQ(dd.file_units(0).size(), 2u);
    EXPECT_EQ(wa.root_length(), 43u * 64);
    EXPECT_EQ(wa.file_units(wa.root_number()).size(), 2u);
    const auto d = wa.find("d");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->length, 43u * 64);
    EXPECT_EQ(wa.file_units(d->number).size(), 2u);
    const std::vector<std::pair<const qdcheck::Image*, std::string>> where = {{&dd, ""}, {&wa, ""}, {&wa, "d_"}};
    for (const auto& [img, pre] : where) {
        for (int k = 1; k <= 40; ++k) {
            const std::string n = std::to_string(k);
            EXPECT_EQ(img->contents(pre + "f" + n).value_or("gone"), k > 20 ? n + "\n" : "gone") << pre << "f" << n;
        }
        // The first free entries: those of f1 ... f5, after the two entries already there.
        for (int k = 1; k <= 5; ++k) {
            const std::string n = std::to_string(k);
            const auto g = img->find(pre + "g" + n);
            ASSERT_TRUE(g.has_value()) << pre << "g" << n;
            EXPECT_EQ(g->index, 2 + k);
            EXPECT_EQ(img->contents(*g), "-" + n + "\n");
        }
    }
    // 25 files of one block or group in each directory, and a directory block or group more.
    EXPECT_EQ(dd.free_sectors(), 1425 - 3 * 25 - 3);
    EXPECT_EQ(wa.free_sectors(), 4048 - 2 * (4 * 25 + 4));
}

// SEXEC writes the program's header: the entry holds the type (1, executable) and the data
// space, the file the code.
TEST_P(ImageDrives, ExecutableHeaderIsKeptInTheEntry)
{
    basic("a=RESPR(100): FOR i=0 TO 99: POKE a+i,i\nSEXEC flp2_job,a,100,4096\nSEXEC win1_d_e_job,a,100,8192\n");
    std::string code(100, '\0');
    for (int i = 0; i < 100; ++i) code[static_cast<size_t>(i)] = static_cast<char>(i);
    const qdcheck::Image hd = image(flp2), wa = image(win1);
    EXPECT_SOUND(hd);
    EXPECT_SOUND(wa);
    const auto j = hd.find("job"), k = wa.find("d_e_job");
    ASSERT_TRUE(j.has_value() && k.has_value());
    EXPECT_EQ(j->type, 1);
    EXPECT_EQ(j->dataspace, 4096u);
    EXPECT_EQ(k->type, 1);
    EXPECT_EQ(k->dataspace, 8192u);
    EXPECT_TRUE(hd.contents(*j) == code);
    EXPECT_TRUE(wa.contents(*k) == code);
}

// Key 3 (Toolkit II's SAVE_O, OPEN_OVER, COPY_O) empties an existing file first: it keeps its
// entry and its first block or group and nothing else; on a directory it is refused.
using ImageDrivesToolkit2 = ImageDriveTest;

TEST_P(ImageDrivesToolkit2, OverwriteKeepsOnlyTheFirstBlock)
{
    ZkResult r = basic(
        "OPEN_OVER #4,flp1_data: PRINT #4,\"new\": CLOSE #4\n10 PRINT 1\nSAVE_O win1_top\n"
        "COPY_O flp1_prog TO flp2_bytes\nPRINT \"over\"\nOPEN_OVER #4,win1_d\nPRINT \"end over\"\n"
        "OPEN_OVER #4,flp1_data: CLOSE #4\nPRINT FLEN(\\flp1_data)\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"over", "in use", "end over", "0"})) << r.out;
    const qdcheck::Image dd = image(flp1), hd = image(flp2), wa = image(win1);
    for (const qdcheck::Image* img : {&dd, &hd, &wa}) EXPECT_SOUND(*img);
    EXPECT_EQ(dd.contents("data").value_or("missing"), "");
    EXPECT_EQ(dd.file_units(2), std::vector<int>{5});
    EXPECT_EQ(wa.contents("top").value_or("missing"), "10 PRINT 1\n");
    EXPECT_EQ(wa.file_units(7), std::vector<int>{7});
    EXPECT_EQ(hd.contents("bytes").value_or("missing"), kProgram);
    EXPECT_EQ(hd.file_units(1), std::vector<int>{7});
    EXPECT_EQ(dd.free_sectors(), 1425 + 3);
    EXPECT_EQ(hd.free_sectors(), 2865 + 3);
    EXPECT_EQ(wa.free_sectors(), 4048 + 4 * 4);
    // The directory kept its entries.
    const auto d = wa.find("d_f");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(wa.contents(*d), kInner);
}

// Deleting an open file or a directory that holds files gives "in use"; what does not exist
// "not found"; a directory is made on the hard disk; renaming is not provided on these media
// ("bad parameter").
TEST_P(ImageDrives, DeleteAndCreateErrors)
{
    std::string script =
        "OPEN_NEW #4,flp1_new\nPRINT \"a\"\nDELETE flp1_new\nPRINT \"b\"\nDELETE win1_d\nPRINT \"c\"\n"
        "OPEN_IN #5,win1_nothing\nPRINT \"d\"\nCLOSE #4\nDELETE flp1_new\nDELETE win1_d_f\nPRINT \"e\"\n";
    if (tk2()) script += "MAKE_DIR win1_sub\nPRINT \"f\"\n";
    ZkResult r = basic(script);
    EXPECT_EQ(lines_between(r.out, "a", "b"), std::vector<std::string>{"in use"}) << r.out;
    EXPECT_EQ(lines_between(r.out, "b", "c"), std::vector<std::string>{"in use"}) << r.out;
    EXPECT_EQ(lines_between(r.out, "c", "d"), std::vector<std::string>{"not found"}) << r.out;
    EXPECT_EQ(lines_between(r.out, "d", "e"), std::vector<std::string>{}) << r.out;
    if (tk2()) {
        EXPECT_EQ(lines_between(r.out, "e", "f"), std::vector<std::string>{}) << r.out;
    }
    const qdcheck::Image dd = image(flp1), wa = image(win1);
    EXPECT_SOUND(dd);
    EXPECT_SOUND(wa);
    EXPECT_FALSE(dd.find("new").has_value());
    EXPECT_EQ(dd.contents("prog").value_or("missing"), kProgram);
    EXPECT_FALSE(wa.find("d_f").has_value());
    EXPECT_TRUE(wa.find("d_e_deep").has_value());
    if (tk2()) {
        ASSERT_TRUE(wa.find("sub").has_value());
        EXPECT_TRUE(wa.find("sub")->is_dir());
    }
    EXPECT_EQ(dd.free_sectors(), 1425);
}

// Writes, FS.HEADS, FS.SAVE and FS.TRUNC through a shared (key 1) channel or a directory
// channel (key 4) are refused with "read only"; through an exclusive channel they work.
TEST_P(ImageDrives, SharedAndDirectoryChannelsAreReadOnly)
{
    struct Case {
        const char* name;
        int key, op;
        const char* message;  // or null for none
    };
    const Case cases[] = {
        {"flp1_prog", 1, 0x07, "read only"}, {"flp1_prog", 1, 0x46, "read only"}, {"flp1_prog", 1, 0x49, "read only"},
        {"flp1_prog", 1, 0x4B, "read only"}, {"win1_d", 4, 0x07, "read only"},    {"win1_d", 4, 0x46, "read only"},
        {"win1_d", 4, 0x49, "read only"},    {"win1_d", 4, 0x4B, "read only"},    {"win1_d_f", 1, 0x4B, "read only"},
        {"flp1_data", 0, 0x07, nullptr},     {"win1_d_f", 0, 0x4B, nullptr},
    };
    std::string script = channel_op_routine();
    for (size_t i = 0; i < std::size(cases); ++i)
        script += channel_op(std::to_string(i), cases[i].name, cases[i].key, cases[i].op);
    ZkResult r = basic(script);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string k = std::to_string(i);
        std::vector<std::string> want;
        if (cases[i].message) want.push_back(cases[i].message);
        EXPECT_EQ(lines_between(r.out, "case " + k, "done " + k), want)
            << cases[i].name << " key " << cases[i].key << " op " << cases[i].op << "\n"
            << r.out;
    }
    const qdcheck::Image dd = image(flp1), wa = image(win1);
    EXPECT_SOUND(dd);
    EXPECT_SOUND(wa);
    // The refused operations changed nothing; the two exclusive ones did their work: two
    // zero bytes at the start of data, and d_f truncated at its start.
    EXPECT_EQ(dd.contents("prog").value_or("missing"), kProgram);
    EXPECT_EQ(dd.contents("data").value_or("missing"), std::string(2, '\0') + floppy_data().substr(2));
    EXPECT_EQ(wa.contents("d_f").value_or("missing"), "");
    EXPECT_TRUE(wa.find("d_e_deep").has_value());
}

// A file that fills the medium takes every free block and its SBYTES is told "drive full";
// so is the next creation; the map stays sound, and deleting the file gives every block back.
TEST_P(ImageDrives, FullMediumAndDeleteGiveBlocksBack)
{
    ZkResult r = basic("a=RESPR(800000)\nPRINT \"save\"\nSBYTES flp1_big,a,800000\nPRINT \"full\"\n"
                       "SBYTES flp1_more,a,10\nPRINT \"more\"\nDIR flp1_\nDELETE flp1_big\nPRINT \"deleted\"\n"
                       "DIR flp1_\n");
    EXPECT_EQ(lines_between(r.out, "save", "full"), std::vector<std::string>{"drive full"}) << r.out;
    EXPECT_EQ(lines_between(r.out, "full", "more"), std::vector<std::string>{"drive full"}) << r.out;
    EXPECT_TRUE(has_lines_in_order(r.out, {"more", sectors_line(0, 1440), "prog", "data", "big", "deleted",
                                           sectors_line(1425, 1440), "prog", "data"}))
        << r.out;
    const qdcheck::Image dd = image(flp1);
    EXPECT_SOUND(dd);
    EXPECT_EQ(dd.free_sectors(), 1425);
    EXPECT_FALSE(dd.find("big").has_value());
    EXPECT_FALSE(dd.find("more").has_value());
}

// While full: the file holds all 475 blocks that were free, its length is what they hold.
TEST_P(ImageDrives, FullMediumIsSoundWhileFull)
{
    basic("a=RESPR(800000)\nSBYTES flp1_big,a,800000\nSBYTES flp1_more,a,10\n");
    const qdcheck::Image dd = image(flp1);
    EXPECT_SOUND(dd);
    EXPECT_EQ(dd.free_sectors(), 0);
    const auto big = dd.find("big");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->length, 475u * 1536);
    EXPECT_EQ(dd.file_units(big->number).size(), 475u);
    EXPECT_FALSE(dd.find("more").has_value());
}

INSTANTIATE_TEST_SUITE_P(RomSetups, ImageDrives, ::testing::ValuesIn(kRomSetups), setup_name);
// The set-ups with Toolkit II.
INSTANTIATE_TEST_SUITE_P(RomSetups, ImageDrivesToolkit2, ::testing::Values(kRomSetups[0]), setup_name);

}  // namespace
}  // namespace image_e2e
