// Finding files by name on QL-format media: the one directory of a floppy, and the tree of
// directories of a QLWA hard disk, where a file f in directory d is called d_f.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "media/directories.h"
#include "support/mount_dir.h"
#include "media/medium.h"
#include "media/qdisk_images.h"

namespace {

using qdimg::entry;

class OpenImage {
public:
    OpenImage(const MountDir& dir, const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir.outside() + "names";
        qdimg::write_file(path, bytes);
        current_medium.fcb = fcb = QFOpenImage(path);
    }
    ~OpenImage()
    {
        QFCloseImage(fcb);
        current_medium.fcb = nullptr;
    }
    FLP_FCB* fcb;
};

// Root (group 5): boot (groups 40, 41), directory d (group 60), then a file d_a that the
// directory d hides. d: d_new (group 70), directory d_sub (group 80). d_sub: d_sub_deep
// (groups 90, 91, 95) and d_sub_l, a directory entry leading back to d.
std::vector<uint8_t> tree_image()
{
    qdimg::Winchester w(4, 128);
    w.add_chain({5});
    w.add_chain({40, 41});
    w.add_chain({60});
    w.add_chain({66});
    w.add_chain({70});
    w.add_chain({80});
    w.add_chain({90, 91, 95});
    w.set_root(5, 4 * 64);
    qdimg::write_directory(w.img, {5}, 4, {entry("boot", 64 + 3000, 0, 40), entry("d", 3 * 64, 0xFF, 60),
                                           entry("d_a", 64 + 10, 0, 66)});
    qdimg::write_directory(w.img, {60}, 4, {entry("d_new", 64 + 5, 0, 70), entry("d_sub", 3 * 64, 0xFF, 80)});
    qdimg::write_directory(w.img, {80}, 4, {entry("d_sub_deep", 64 + 5000, 0, 90), entry("d_sub_l", 3 * 64, 0xFF, 60)});
    return w.img;
}

struct Expect {
    const char* name;
    bool dir_wanted;
    int dir, file, entrynum, matched;
};

TEST(QDiskNames, NamesAreFoundThroughTheDirectoryTree)
{
    MountDir dir;
    OpenImage m(dir, tree_image());
    ASSERT_NE(m.fcb, nullptr);
    const Expect cases[] = {
        {"boot", false, 5, 40, 1, 4},
        {"BOOT", false, 5, 40, 1, 4},        // letters match whatever their case
        {"boo", false, 5, 0, -1, 0},
        {"boot2", false, 5, 0, -1, 0},
        {"d_new", false, 60, 70, 1, 5},
        {"D_SUB_DEEP", false, 80, 90, 1, 10},
        {"d_a", false, 5, 0, -1, 0},         // the search went into d and stays there
        {"d", false, 5, 60, 2, 1},
        {"", true, 0, 5, 0, 0},               // the root
        {"d_", true, 5, 60, 2, 1},            // a trailing _ names the directory
        {"d_x", true, 5, 60, 2, 1},           // nothing in d: d itself
        {"d_sub_zz", true, 60, 80, 2, 5},
        {"boot", true, 0, 5, 0, 0},           // not a directory: the root
        // d_sub_l leads back to d, whose d_sub is not a longer name: the search stops.
        {"d_sub_l_sub_deep", false, 80, 0, -1, 0},
        {"d_sub_l_x", true, 80, 60, 2, 7},
    };
    for (const Expect& c : cases) {
        int matched = -1;
        const FileNum f = FileNumber(c.name, c.dir_wanted, &matched);
        EXPECT_EQ(f.file, c.file) << c.name;
        EXPECT_EQ(f.entrynum, c.entrynum) << c.name;
        if (f.file) {
            EXPECT_EQ(f.dir, c.dir) << c.name;
        }
        EXPECT_EQ(matched, c.matched) << c.name;
    }
}

TEST(QDiskNames, FoundFilesHaveTheirLengthAndTheirDataSectors)
{
    MountDir dir;
    OpenImage m(dir, tree_image());
    ASSERT_NE(m.fcb, nullptr);
    int matched = 0;
    const FileNum deep = FileNumber("d_sub_deep", false, &matched);
    EXPECT_EQ(qfLen(deep, 1), 5000u);
    const uint8_t* h = GetFileHeader(deep, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(load_be16(h + 58), 90u);
    for (int n = 0; n < 12; ++n) {
        const uint8_t* s = GetFileSector(deep, 1, n);
        ASSERT_NE(s, nullptr) << n;
        EXPECT_EQ(s[77], qdimg::pattern(90, n, 77)) << n;
    }
    EXPECT_EQ(qfLen(FileNumber("", true, &matched), 1), 3u * 64);  // the root's data length
}

TEST(QDiskNames, AFloppyFileNumberIsItsEntryIndex)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 2);
    fl.add_file(0, {1});
    fl.add_file(2, {9, 7});
    fl.set_dir_length(3 * 64);
    std::vector<int> dir_blocks{1};
    qdimg::write_directory(fl.logical, dir_blocks, 3, {entry("Prog_bas", 64 + 100), entry("data", 64 + 2000)});
    OpenImage m(dir, fl.image());
    ASSERT_NE(m.fcb, nullptr);
    int matched = 0;
    const FileNum data = FileNumber("DATA", false, &matched);
    EXPECT_EQ(data.file, 2);
    EXPECT_EQ(data.entrynum, 2);
    EXPECT_EQ(qfLen(data, 1), 2000u);
    EXPECT_EQ(GetFileSector(data, 1, 4)[5], qdimg::pattern(2, 4, 5));
    EXPECT_EQ(FileNumber("prog_bas", false, &matched).file, 1);
    EXPECT_EQ(FileNumber("prog", false, &matched).file, 0);
}

// A directory whose length reaches far past its one group: the search reads what exists and
// then ends as not found.
TEST(QDiskNames, ADirectoryLongerThanItsChainEndsTheSearch)
{
    MountDir dir;
    std::vector<uint8_t> img = tree_image();
    qdimg::put32(img, 0x36, 64u * 50000);  // 3.2 MB on a 256 KB medium: refused at once...
    testing::internal::CaptureStdout();
    {
        OpenImage m(dir, img);
        EXPECT_EQ(m.fcb, nullptr);
    }
    testing::internal::GetCapturedStdout();
    // ...while a length within the medium but beyond the chain is searched as far as it goes.
    qdimg::put32(img, 0x36, 64u * 200);
    OpenImage m(dir, img);
    ASSERT_NE(m.fcb, nullptr);
    int matched = 0;
    EXPECT_EQ(FileNumber("boot", false, &matched).file, 40);
    EXPECT_EQ(FileNumber("nothere", false, &matched).file, 0);
}

}  // namespace

namespace {

// Hostile directory trees: each must be searched to a result promptly.
TEST(QDiskNames, HostileDirectoriesEndTheSearchPromptly)
{
    struct Case {
        const char* what;
        void (*spoil)(qdimg::Winchester&);
        const char* name;
        int file;  // expected result
    } cases[] = {
        // The map claims 65535 groups (its 257 sectors are present); the root, two groups
        // linked to each other, claims the whole of them. Each entry is a walk further round
        // the loop: 500000 entries, billions of links, unless the search stops at the end
        // of what the chain really holds.
        {"looping root as long as the medium",
         [](qdimg::Winchester& w) {
             qdimg::put16(w.img, 0x2A, 0xFFFF);
             qdimg::put16(w.img, 0x2E, 257);
             w.link(301, 300);
             w.set_root(300, 0xFFFFu * 512);
         },
         "nothere", 0},
        // A directory entry whose name field goes on past its length: the whole name agrees
        // with the field, but the entry is "d" and it is a directory.
        {"entry name longer than its length",
         [](qdimg::Winchester& w) {
             std::vector<uint8_t> e = entry("d", 2 * 64, 0xFF, 310);
             std::memcpy(e.data() + 16, "d_x", 3);
             qdimg::write_stream(w.img, {300, 301}, 1, 2 * 64, e);
         },
         "d_x", 0},
    };
    for (const Case& c : cases) {
        qdimg::Winchester w(1, 700);
        w.add_chain({300, 301});
        w.add_chain({310});
        w.set_root(300, 3 * 64);
        qdimg::write_directory(w.img, {300, 301}, 1, {entry("boot", 64 + 10, 0, 310), std::vector<uint8_t>(64, 0)});
        c.spoil(w);
        MountDir dir;
        OpenImage m(dir, w.img);
        ASSERT_NE(m.fcb, nullptr) << c.what;
        int matched = 0;
        // The name in a buffer of its own length, so that a read past its end is seen.
        const std::string name = c.name;
        const std::unique_ptr<char[]> exact(new char[name.size()]);
        std::memcpy(exact.get(), name.data(), name.size());
        EXPECT_EQ(FileNumber(std::string_view(exact.get(), name.size()), false, &matched).file, c.file) << c.what;
        EXPECT_EQ(FileNumber("boot", false, &matched).file, 310) << c.what;
    }
}

}  // namespace
