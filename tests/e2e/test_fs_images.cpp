// QL-format floppy images as QL drives, through the real zk binary and ROMs: an image holding
// a SuperBASIC program and a text file of several blocks is configured as FLP1_ ("native");
// SuperBASIC and Toolkit II list it, load and run the program, read the data by lines and by
// LBYTES, copy it to a host drive, and are refused with "read only" when they try to write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/output_lines.h"
#include "e2e/basic_script.h"
#include "e2e/zk_process.h"
#include "fs/qdisk_images.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = "10 PRINT \"sum is \";6*7\n20 PRINT \"from the image\"\n";

// 300 lines "line 0000" ... "line 0299": 3000 bytes, so with the 64-byte header copy the file
// fills its first 1536-byte block and runs on into a second one, kept apart from the first.
std::string data_text()
{
    std::string s;
    char buf[16];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(buf, sizeof buf, "line %04d\n", i);
        s += buf;
    }
    return s;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Double-density floppy, 3 sectors a block: header and map in block 0, the directory in
// block 1, "prog" (file 1) in block 2, "data" (file 2) in blocks 5 and 3.
void make_image(const fs::path& path)
{
    qdimg::Floppy f(false, 1440, 3, 0);
    f.set_map(1, 0, 0);
    f.add_file(1, {2});
    f.add_file(2, {5, 3});
    const std::string data = data_text();
    qdimg::write_directory(f.logical, {1}, 3,
                           {qdimg::entry("prog", 64 + static_cast<uint32_t>(kProgram.size())),
                            qdimg::entry("data", 64 + static_cast<uint32_t>(data.size()))});
    f.set_dir_length(3 * 64);
    qdimg::write_stream(f.logical, {2}, 3, 64, bytes(kProgram));
    qdimg::write_stream(f.logical, {5, 3}, 3, 64, bytes(data));
    f.recount_free();
    qdimg::write_file(path.string(), f.image());
}

class ImageDrives : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_REQUIRE_ROM("js_rom");
        char name[] = "/tmp/zk-img-e2e-XXXXXX";
        root = mkdtemp(name);
        mdv = root / "mdv";
        fs::create_directories(mdv);
        image = root / "disk.img";
        make_image(image);
        original = slurp(image);
    }
    void TearDown() override
    {
        if (!root.empty()) fs::remove_all(root);
    }

    ZkResult basic(const std::string& program, bool tk2, const std::string& sysrom = "js_rom")
    {
        std::string cfg = "ROMDIR=" + e2e_rom_dir() + "/\nSYSROM=" + sysrom + "\n";
        if (tk2) cfg += "ROMIM=tk2_rom,0xC000\n";
        cfg += "DEVICE=MDV1," + mdv.string() + "/\n";
        cfg += "DEVICE=" + device + "," + image.string() + ",native\n";
        return run_basic_script(root / "kavorc", cfg, program);
    }

    fs::path root, mdv, image;
    std::string original;
    std::string device = "FLP1";
};

#define SKIP_WITHOUT(rom) \
    if (!e2e_have_rom(rom)) GTEST_SKIP() << "ROM image " << e2e_rom(rom) << " not found"

TEST_F(ImageDrives, DirLoadRunAndWritesRefused)
{
    ZkResult r = basic("DIR flp1_\nLOAD flp1_prog\nLIST\nRUN\nSAVE flp1_new\nDELETE flp1_data\nPRINT \"again\"\n"
                       "DIR flp1_\n",
                       false);
    // The medium name, free/total sectors (5 blocks of 3 in use) and both files.
    EXPECT_TRUE(has_lines_in_order(r.out, {"TESTDISK  ", "1425/1440 sectors", "prog", "data", "10 PRINT \"sum is \";6*7",
                                           "20 PRINT \"from the image\"", "sum is 42", "from the image", "read only",
                                           "again", "prog", "data"}))
        << r.out;
    // Nothing was written to the image, and nothing saved anywhere else.
    EXPECT_EQ(slurp(image), original);
    EXPECT_TRUE(fs::is_empty(mdv));
}

TEST_F(ImageDrives, ReadsByLinesBytesAndLoad)
{
    // Lines across sector and block boundaries; LBYTES (header read, then the load operation)
    // bytes at the first sector end and on both sides of the block boundary (data offset
    // 1472 is file position 1536); two shared opens of one file, then an exclusive one.
    ZkResult r = basic(
        "OPEN_IN #4,flp1_data\nn=0\n"
        "REPeat lp: IF EOF(#4): EXIT lp: ELSE INPUT #4,a$: n=n+1: l$=a$\n"
        "CLOSE #4\nPRINT \"lines \";n;\" \";l$\n"
        "a=RESPR(3072): LBYTES flp1_data,a\n"
        "PRINT PEEK(a);\",\";PEEK(a+447);\",\";PEEK(a+448);\",\";PEEK(a+1471);\",\";PEEK(a+1472);\",\";PEEK(a+2999)\n"
        "OPEN_IN #4,FLP1_DATA: OPEN_IN #5,flp1_data: PRINT \"two shared\"\nOPEN #6,flp1_data\n"
        "CLOSE #4: CLOSE #5\nOPEN_NEW #6,flp1_other\nPRINT \"done\"\n",
        false);
    const std::string d = data_text();
    auto b = [&](size_t k) { return std::to_string(static_cast<unsigned char>(d[k])); };
    EXPECT_TRUE(has_lines_in_order(r.out, {"lines 300 line 0299",
                                           b(0) + "," + b(447) + "," + b(448) + "," + b(1471) + "," + b(1472) + "," +
                                               b(2999),
                                           "two shared", "in use", "read only", "done"}))
        << r.out;
    EXPECT_EQ(slurp(image), original);
}

TEST_F(ImageDrives, Toolkit2CopiesToHostDrive)
{
    SKIP_WITHOUT("tk2_rom");
    ZkResult r = basic("COPY flp1_data TO mdv1_data\nCOPY flp1_prog TO mdv1_prog\nPRINT \"copied\"\n"
                       "COPY mdv1_prog TO flp1_back\nWDIR flp1_\nPRINT \"length \";FLEN(\\flp1_data)\n",
                       true);
    EXPECT_EQ(slurp(mdv / "data"), data_text());
    EXPECT_EQ(slurp(mdv / "prog"), kProgram);
    EXPECT_TRUE(has_lines_in_order(r.out, {"copied", "read only", "prog", "data", "length 3000"})) << r.out;
    EXPECT_EQ(slurp(image), original);
}

TEST_F(ImageDrives, MinervaListsAndRuns)
{
    SKIP_WITHOUT("minerva_rom");
    ZkResult r = basic("DIR flp1_\nLRUN flp1_prog\n", false, "minerva_rom");
    EXPECT_TRUE(has_lines_in_order(r.out, {"TESTDISK  ", "1425/1440 sectors", "prog", "data", "sum is 42",
                                           "from the image"}))
        << r.out;
}

// A hard-disk image, 64 groups of 4 sectors: the root directory in group 1 holds the
// subdirectory "d" (group 2, holding "d_f" in group 3) and "top" in groups 4 and 6.
TEST_F(ImageDrives, HardDiskTreeIsListedAndRead)
{
    qdimg::Winchester w(4, 64);
    const std::string top = data_text(), inner = "inside the subdirectory\n";
    w.add_chain({1});
    w.add_chain({2});
    w.add_chain({3});
    w.add_chain({4, 6});
    qdimg::write_directory(w.img, {1}, 4,
                           {qdimg::entry("d", 3 * 64, 0xFF, 2),
                            qdimg::entry("top", 64 + static_cast<uint32_t>(top.size()), 0, 4)});
    w.set_root(1, 3 * 64);
    qdimg::write_directory(w.img, {2}, 4, {qdimg::entry("d_f", 64 + static_cast<uint32_t>(inner.size()), 0, 3)});
    qdimg::write_stream(w.img, {3}, 4, 64, bytes(inner));
    qdimg::write_stream(w.img, {4, 6}, 4, 64, bytes(top));
    qdimg::write_file(image.string(), w.img);
    original = slurp(image);
    device = "WIN1";
    // Data offset 1984 is file position 2048, the first byte of the second group.
    ZkResult r = basic("DIR win1_\nPRINT \"sub\"\nDIR win1_d_\nOPEN_IN #4,WIN1_D_F: INPUT #4,a$: CLOSE #4: PRINT a$\n"
                       "a=RESPR(3072): LBYTES win1_top,a\nPRINT PEEK(a+1983);\",\";PEEK(a+1984);\",\";PEEK(a+2999)\n",
                       false);
    auto b = [&](size_t k) { return std::to_string(static_cast<unsigned char>(top[k])); };
    EXPECT_TRUE(has_lines_in_order(r.out, {"HARDDISKVO", "232/256 sectors", "d", "top", "sub", "d_f",
                                           "inside the subdirectory", b(1983) + "," + b(1984) + "," + b(2999)}))
        << r.out;
    EXPECT_EQ(slurp(image), original);
}

}  // namespace
