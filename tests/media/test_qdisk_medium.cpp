// QL-format medium images: recognition, sector addressing, the cache and following a file's
// blocks or groups, on images made by the generator in qdisk_images.h, and damaged images
// that must give errors rather than hang or read outside the medium.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "drivers/device_driver.h"
#include "support/mount_dir.h"
#include "media/idle_release.h"
#include "media/medium.h"
#include "media/qdisk_images.h"

namespace {

using qdimg::pattern;

// An image on disk opened as the current medium for one test.
class Medium {
public:
    Medium(const MountDir& dir, const std::vector<uint8_t>& bytes, const char* name = "img")
        : path_(dir.outside() + name)
    {
        qdimg::write_file(path_, bytes);
        fcb_ = QFOpenImage(path_, false);
        current_medium.fcb = fcb_;
    }
    ~Medium() { close(); }
    void close()
    {
        QFCloseImage(fcb_);
        fcb_ = nullptr;
        current_medium.fcb = nullptr;
    }
    FLP_FCB* fcb() const { return fcb_; }
    std::string bytes() const { return MountDir::read(path_); }

private:
    std::string path_;
    FLP_FCB* fcb_ = nullptr;
};

FileNum file(int n) { return FileNum{0, n, 1}; }

// Every byte of the file's sector n is where the generator put it.
::testing::AssertionResult holds_sector(int f, int n)
{
    const uint8_t* p = GetFileSector(file(f), 1, n);
    if (!p) return ::testing::AssertionFailure() << "sector " << n << " of file " << f << ": error " << current_medium.error;
    for (int i = 0; i < 512; ++i)
        if (p[i] != pattern(f, n, i))
            return ::testing::AssertionFailure() << "sector " << n << " of file " << f << " differs at byte " << i;
    return ::testing::AssertionSuccess();
}

TEST(QDiskMedium, Ql5aOf1440SectorsWith3PerBlockHasThreeMapSectorsAndTwelveCacheEntries)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.set_dir_length(3 * 64);
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(m.fcb()->DiskType, floppyDD);
    EXPECT_EQ(m.fcb()->fatSectors, 3u);
    EXPECT_EQ(m.fcb()->bufcount, 12u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(m.fcb()->si[k].locked);
        EXPECT_EQ(m.fcb()->si[k].logSector, k);
    }
    EXPECT_FALSE(m.fcb()->si[3].locked);
    EXPECT_EQ(root_flen(), 192u);
    EXPECT_EQ(total_blocks(), 480);
    EXPECT_EQ(medium_name(), "TESTDISK  ");
    EXPECT_EQ(m.fcb()->readonly, 0);
}

// Logical to physical, worked out by hand from the double-density interleave with a skew
// of 5 per cylinder (9 sectors per track, 18 per cylinder).
TEST(QDiskMedium, FloppySectorsAreAddressedThroughTheTableAndTheSkew)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 5);
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    struct Case { int n; long long phys; } cases[] = {
        {0, 0},        // table 00: side 0 sector 0
        {3, 9},        // table 80: side 1 sector 0
        {7, 4},        // table 04
        {17, 17},      // table 88: side 1 sector 8
        {18, 18 + 5},  // cylinder 1: table 00 skewed by 5
        {19, 18 + 8},  // table 03 + 5
        {20, 18 + 2},  // table 06 + 5 wraps round the track
        {21, 18 + 9 + 5},
        {36, 36 + 1},  // cylinder 2: skew 10 mod 9
        {1439, 1422 + (79 * 5 + 8) % 9 + 9},
    };
    for (const Case& c : cases) EXPECT_EQ(sector_offset(c.n), c.phys * 512) << "logical " << c.n;
    EXPECT_EQ(sector_offset(1440), -1);
    EXPECT_EQ(sector_offset(-1), -1);
}

TEST(QDiskMedium, FloppyFileSectorsAreFoundThroughTheMapWhateverTheBlockOrder)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 5);
    fl.add_file(0, {1});
    fl.add_file(7, {400, 2, 250, 479 & ~1});  // blocks 0..3 of file 7 scattered
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    // More sectors than the cache has entries: every one comes from the right place.
    for (int n = 0; n < 12; ++n) EXPECT_TRUE(holds_sector(7, n));
    for (int n = 11; n >= 0; --n) EXPECT_TRUE(holds_sector(7, n));
    EXPECT_TRUE(holds_sector(0, 2));
    EXPECT_EQ(GetFileSector(file(7), 1, 12), nullptr);
    EXPECT_EQ(current_medium.error, kErrNotMapped);
    EXPECT_EQ(GetFileSector(file(8), 1, 0), nullptr);
    EXPECT_EQ(current_medium.error, kErrNotMapped);
    // The header and map stayed in their locked entries through all that.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.fcb()->si[k].logSector, k);
    EXPECT_EQ(std::memcmp(m.fcb()->qdh, "QL5A", 4), 0);
}

// With an odd number of blocks the map is searched in pairs and the last block never used.
TEST(QDiskMedium, TheLastOfAnOddNumberOfBlocksIsNeverFound)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1437, 3, 0);  // 479 blocks
    fl.add_file(3, {10, 478});
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_TRUE(holds_sector(3, 0));
    EXPECT_EQ(GetFileSector(file(3), 1, 3), nullptr);
    EXPECT_EQ(current_medium.error, kErrNotMapped);
}

// The default table is used at once and goes to the medium with the first write, never
// because the medium was read.
TEST(QDiskMedium, ARepeatedTableEntryIsReplacedByTheDefaultAndWrittenBackWithTheFirstWrite)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.add_file(2, {5});
    std::vector<uint8_t> img = fl.image();  // laid out with the proper interleave
    img[0x28 + 5] = 0x83;                   // now 0x83 appears twice in the table
    Medium m(dir, img);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(std::memcmp(m.fcb()->qdh + 0x28, qdimg::kTableDD, 18), 0);
    EXPECT_TRUE(holds_sector(2, 1));
    EXPECT_EQ(FlushSectors(), 0);
    m.close();
    EXPECT_EQ(m.bytes(), std::string(img.begin(), img.end())) << "reading wrote to the image";
    Medium again(dir, img);
    ASSERT_NE(again.fcb(), nullptr);
    uint8_t* s = GetFileSector(file(2), 1, 1);
    ASSERT_NE(s, nullptr);
    s[100] ^= 1;
    PutSector(s);
    again.close();
    const std::string after = again.bytes();
    EXPECT_EQ(std::memcmp(after.data() + 0x28, qdimg::kTableDD, 18), 0);
    EXPECT_EQ(static_cast<uint8_t>(after[0x28 + 18]), 0x00);  // physical-to-logical half
    EXPECT_EQ(static_cast<uint8_t>(after[0x28 + 19]), 0x06);
}

// Logical sector 0 is the header, read from the start of the image: a table that is a
// permutation but puts sector 0 elsewhere would write the header over another sector and the
// sector placed at 0 over the header. It is replaced by the default table like a bad one.
TEST(QDiskMedium, ATableThatMovesSectorZeroIsReplacedAndTheHeaderStaysAtTheStart)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.add_file(2, {5});
    std::vector<uint8_t> img = fl.image();
    std::swap(img[0x28], img[0x28 + 3]);  // 80 03 06 00 ...: still every sector once
    Medium m(dir, img);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(std::memcmp(m.fcb()->qdh + 0x28, qdimg::kTableDD, 18), 0);
    EXPECT_EQ(sector_offset(0), 0);
    EXPECT_TRUE(holds_sector(2, 1));
    m.close();
    const std::string after = m.bytes();
    EXPECT_EQ(after.compare(0, 4, "QL5A"), 0);
    EXPECT_EQ(load_be16(reinterpret_cast<const uint8_t*>(after.data()) + 0x18), 1440u);
}

// A single-sided medium: 9 sectors a track and a cylinder, its table naming side 0 only, is
// read through its own table, every logical sector in a place of its own.
TEST(QDiskMedium, ASingleSidedGeometryWithItsOwnTableIsRead)
{
    MountDir dir;
    qdimg::Floppy fl(false, 720, 3, 0);
    std::vector<uint8_t> img = fl.image();
    qdimg::put16(img, 0x1C, 9);
    const uint8_t table[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
    std::memcpy(img.data() + 0x28, table, 9);
    Medium m(dir, img);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(std::memcmp(m.fcb()->qdh + 0x28, table, 9), 0);
    std::vector<bool> used(720, false);
    for (int n = 0; n < 720; ++n) {
        const long long off = sector_offset(n);
        ASSERT_GE(off, 0) << n;
        ASSERT_LT(off, 720 * 512) << n;
        EXPECT_FALSE(used[off / 512]) << "logical " << n << " shares physical " << off / 512;
        used[off / 512] = true;
    }
    EXPECT_EQ(sector_offset(10), (9 + 3) * 512);
}

TEST(QDiskMedium, Ql5bDoublesItsMapSectorsAndReadsThroughItsOwnTable)
{
    MountDir dir;
    qdimg::Floppy fl(true, 2880, 3, 2);
    fl.add_file(4, {700, 20, 959 & ~1});
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(m.fcb()->DiskType, floppyHD);
    EXPECT_EQ(m.fcb()->bufcount, 5u + 9u);
    EXPECT_EQ(m.fcb()->fatSectors, 10u);
    for (int n = 0; n < 9; ++n) EXPECT_TRUE(holds_sector(4, n));
    EXPECT_EQ(sector_offset(9), 18 * 512);  // table 80: side 1 sector 0 (cylinder 0)
    EXPECT_EQ(sector_offset(1), 2 * 512);
}

TEST(QDiskMedium, QlwaFilesAreFollowedThroughTheirGroupChains)
{
    MountDir dir;
    qdimg::Winchester w(4, 300);
    w.add_chain({5});
    w.add_chain({40, 7, 299, 100});
    w.set_root(5, 3 * 64);
    Medium m(dir, w.img);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(m.fcb()->DiskType, qlwa);
    EXPECT_EQ(m.fcb()->fatSectors, 2u);
    EXPECT_EQ(medium_name(), "HARDDISKVO");
    EXPECT_EQ(root_flen(), 192u);
    for (int n = 0; n < 16; ++n) EXPECT_TRUE(holds_sector(40, n));
    EXPECT_EQ(GetFileSector(file(40), 1, 16), nullptr);
    EXPECT_EQ(current_medium.error, kErrNotMapped);
    EXPECT_EQ(chain_length(40), 4);
    EXPECT_EQ(chain_length(load_be16(m.fcb()->qdh + 0x32)), 300 - 1 - 5);
}

// Hostile chains: a loop and a link past the last group. Reading far into such a file ends
// with an error, and the chain measure refuses it, without running round the loop.
TEST(QDiskMedium, LoopingAndOutOfRangeGroupChainsGiveErrors)
{
    MountDir dir;
    qdimg::Winchester w(2, 64);
    w.add_chain({3});
    w.add_chain({10, 11, 12});
    w.add_chain({20, 21});
    w.set_root(3, 64);
    w.link(12, 11);   // 10 -> 11 -> 12 -> 11 ...
    w.link(21, 64);   // just past the last group
    Medium m(dir, w.img);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(chain_length(10), -1);
    EXPECT_EQ(chain_length(20), -1);
    EXPECT_TRUE(holds_sector(10, 5));  // still inside the loop's first round
    EXPECT_EQ(GetFileSector(file(10), 1, 1000000), nullptr);
    EXPECT_EQ(current_medium.error, kErrNotMapped);
    EXPECT_TRUE(holds_sector(20, 3));  // group 21 itself is fine
    EXPECT_EQ(GetFileSector(file(20), 1, 4), nullptr);  // its link is not
    EXPECT_EQ(current_medium.error, QERR_FM);
    EXPECT_EQ(GetFileSector(file(64), 1, 0), nullptr);  // file number past the medium
    EXPECT_EQ(current_medium.error, QERR_FM);
}

// Headers that cannot describe a real medium are refused when the medium is opened.
TEST(QDiskMedium, DamagedHeadersAreNotRecognised)
{
    struct Case {
        const char* what;
        bool winchester;
        void (*spoil)(std::vector<uint8_t>&);
    } cases[] = {
        {"not a QL medium", false, [](std::vector<uint8_t>& b) { b[3] = 'Z'; }},
        {"directory length not a multiple of 64", false, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x24, 100); }},
        {"directory longer than the medium", false, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x22, 2000); }},
        {"more free sectors than sectors", false, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x14, 1441); }},
        {"no sectors per block", false, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x20, 0); }},
        {"cylinder larger than its table", false, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x1C, 40); }},
        // 18 sectors a cylinder but 5 a track: the table's sectors 5 to 8 land on others.
        {"cylinder neither one track nor two", false, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x1A, 5); }},
        // One side of 9 sectors, but the table names sectors of the second side.
        {"table not of its own geometry", false, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x1C, 9); }},
        {"root directory past the medium", true, [](std::vector<uint8_t>& b) { qdimg::put32(b, 0x36, 64u * 4096 * 64); }},
        {"root directory length not a multiple of 64", true, [](std::vector<uint8_t>& b) { qdimg::put32(b, 0x36, 100); }},
        {"root group past the last group", true, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x34, 64); }},
        {"free chain past the last group", true, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x32, 70); }},
        {"more free groups than groups", true, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x2C, 65); }},
        {"map too small for its groups", true, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x2A, 4000); }},
        {"more sectors than sector numbers", true,
         [](std::vector<uint8_t>& b) {
             qdimg::put16(b, 0x2A, 40000);  // x 60000 sectors per group; the 157 map sectors are there
             qdimg::put16(b, 0x22, 60000);
             qdimg::put16(b, 0x2E, 157);
             b.resize(160 * 512);
         }},
    };
    for (const Case& c : cases) {
        MountDir dir;
        std::vector<uint8_t> img;
        if (c.winchester) {
            qdimg::Winchester w(2, 64);
            w.add_chain({3});
            w.set_root(3, 64);
            img = w.img;
        } else {
            img = qdimg::Floppy(false, 1440, 3, 0).image();
        }
        c.spoil(img);
        testing::internal::CaptureStdout();
        Medium m(dir, img);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.fcb(), nullptr) << c.what;
        EXPECT_NE(out.find("unrecognised format, not a QDOS medium?"), std::string::npos) << c.what;
    }
}

// A map that claims more blocks than its sectors can hold is only searched as far as it goes.
TEST(QDiskMedium, AFloppyMapIsNeverReadBeyondItsSectors)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.add_file(1, {4});
    std::vector<uint8_t> img = fl.image();
    qdimg::put16(img, 0x20, 1);  // 1440 blocks of one sector: 3 map sectors hold 480 of them... no
    // (1440 x 3 / 1 + 96) / 512 = 8 map sectors: the map is read as 8 sectors, still inside
    // the medium, and the entries counted only as far as those sectors reach.
    Medium m(dir, img);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(m.fcb()->fatSectors, 8u);
    EXPECT_LE(0x60 + 3 * total_blocks(), 8 * 512);
}

// An image cut short: the header and map are there, the file's sectors are not.
TEST(QDiskMedium, ATruncatedImageGivesBadMediumForTheMissingSectors)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.add_file(1, {2, 300});
    std::vector<uint8_t> img = fl.image();
    img.resize(200 * 512);
    Medium m(dir, img);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_TRUE(holds_sector(1, 0));
    EXPECT_EQ(GetFileSector(file(1), 1, 3), nullptr);
    EXPECT_EQ(current_medium.error, QERR_FM);

    std::vector<uint8_t> head_only(img.begin(), img.begin() + 512);  // map sectors missing
    testing::internal::CaptureStdout();
    Medium cut(dir, head_only, "cut");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cut.fcb(), nullptr);
}

// A changed sector pushed out of the cache goes back to its own physical place, and the
// flush writes the header and map with the update count raised.
TEST(QDiskMedium, ChangedSectorsAreWrittenBackToTheirPhysicalPlace)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 5);
    std::vector<int> blocks;
    for (int b = 10; b < 20; ++b) blocks.push_back(b);
    fl.add_file(6, blocks);
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    uint8_t* p = GetFileSector(file(6), 1, 4);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "CHANGED!", 8);
    PutSector(p);
    for (int n = 5; n < 30; ++n) ASSERT_TRUE(holds_sector(6, n));  // evicts sector 4
    EXPECT_EQ(std::memcmp(GetFileSector(file(6), 1, 4), "CHANGED!", 8), 0);
    m.close();
    const std::string after = m.bytes();
    const int logical = 10 * 3 + 4;
    EXPECT_EQ(after.compare(static_cast<size_t>(fl.physical(logical)) * 512, 8, "CHANGED!"), 0);
    EXPECT_GT(load_be32(reinterpret_cast<const uint8_t*>(after.data()) + 0x10), 0u);
    // Nothing else of the file moved.
    for (int n = 0; n < 30; ++n) {
        if (n == 4) continue;
        const size_t at = static_cast<size_t>(fl.physical(10 * 3 + n)) * 512;
        EXPECT_EQ(static_cast<uint8_t>(after[at + 100]), pattern(6, n, 100)) << n;
    }
}

// Truncating a floppy file with 3 sectors per block to 1000 data bytes (1064 with the header
// copy: 3 sectors) keeps exactly its block 0, wherever the blocks lie.
TEST(QDiskAllocation, FloppyTailIsReleasedByBlockNumberNotPosition)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.add_file(5, {300, 4, 100, 2});  // block 0 of the file is far behind the others
    const unsigned free_before = load_be16(fl.logical.data() + 0x14);
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(KillFileTail(file(5), 1, 3), 0);
    EXPECT_TRUE(holds_sector(5, 2));
    EXPECT_EQ(GetFileSector(file(5), 1, 3), nullptr);
    EXPECT_EQ(current_medium.error, kErrNotMapped);
    EXPECT_EQ(load_be16(m.fcb()->qdh + 0x14), free_before + 9);
    EXPECT_EQ(m.fcb()->qdh[0x60 + 3 * 300], 0x00);  // file 5 block 0: 0x005000
    for (int b : {4, 100, 2}) EXPECT_EQ(m.fcb()->qdh[0x60 + 3 * b], 0xFD) << b;
    // Released at once: the map on the image says so before any flush.
    EXPECT_EQ(static_cast<uint8_t>(m.bytes()[0x60 + 3 * 100]), 0xFD);
}

TEST(QDiskAllocation, FloppyBlocksComeFromTheStartOfTheMapUntilTheMediumIsFull)
{
    MountDir dir;
    qdimg::Floppy fl(false, 420, 3, 0);  // 140 blocks, block 0 the map's
    fl.add_file(1, {1, 2, 3});
    Medium m(dir, fl.image());
    ASSERT_NE(m.fcb(), nullptr);
    uint8_t* p = GetFreeBlock(file(1), 1, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m.fcb()->qdh[0x60 + 3 * 4], 0x00);
    EXPECT_EQ(m.fcb()->qdh[0x61 + 3 * 4], 0x10);
    EXPECT_EQ(m.fcb()->qdh[0x62 + 3 * 4], 0x03);
    std::memcpy(p, "NEWBLOCK", 8);
    PutSector(p);
    EXPECT_EQ(std::memcmp(GetFileSector(file(1), 1, 9), "NEWBLOCK", 8), 0);
    int got = 1;
    while (GetFreeBlock(file(1), 1, 3 + got)) ++got;
    // The one map sector holds only (512 - 96) / 3 = 138 of the 140 entries the header
    // claims: the free count still says 6 sectors, but nothing past the map is handed out.
    EXPECT_EQ(got, 138 - 4);
    EXPECT_EQ(current_medium.error, QERR_DF);
    EXPECT_EQ(load_be16(m.fcb()->qdh + 0x14), 6u);
    const std::vector<uint8_t> map(m.fcb()->qdh, m.fcb()->qdh + 512);
    EXPECT_EQ(GetFreeBlock(file(1), 1, 99), nullptr);
    EXPECT_EQ(current_medium.error, QERR_DF);
    EXPECT_EQ(std::vector<uint8_t>(m.fcb()->qdh, m.fcb()->qdh + 512), map);  // unchanged
}

TEST(QDiskAllocation, QlwaGroupsAreTakenFromTheFreeChainAndGivenBack)
{
    MountDir dir;
    qdimg::Winchester w(2, 16);
    w.add_chain({3});
    w.add_chain({8, 5, 12});
    w.set_root(3, 64);
    Medium m(dir, w.img);
    ASSERT_NE(m.fcb(), nullptr);
    const int free0 = load_be16(m.fcb()->qdh + 0x2C);
    const int head = load_be16(m.fcb()->qdh + 0x32);
    ASSERT_NE(GetFreeBlock(file(8), 1, 77), nullptr);  // the block number does not matter
    EXPECT_EQ(chain_length(8), 4);
    EXPECT_EQ(group_link(12), head);
    EXPECT_EQ(load_be16(m.fcb()->qdh + 0x2C), free0 - 1);
    EXPECT_EQ(chain_length(load_be16(m.fcb()->qdh + 0x32)), free0 - 1);
    // Down to 0 bytes: the first group stays, the rest go to the front of the free chain.
    EXPECT_EQ(KillFileTail(file(8), 1, 0), 0);
    EXPECT_EQ(chain_length(8), 1);
    EXPECT_EQ(load_be16(m.fcb()->qdh + 0x32), 5);
    EXPECT_EQ(load_be16(m.fcb()->qdh + 0x2C), free0 + 2);
    EXPECT_EQ(chain_length(5), free0 + 2);
    EXPECT_TRUE(holds_sector(8, 1));
    // Written at the flush.
    m.close();
    const std::string after = m.bytes();
    EXPECT_EQ(load_be16(reinterpret_cast<const uint8_t*>(after.data()) + 0x40 + 2 * 8), 0u);
}

TEST(QDiskAllocation, DamagedChainsAreNotExtendedOrReleased)
{
    MountDir dir;
    qdimg::Winchester w(2, 16);
    w.add_chain({3});
    w.add_chain({8, 9, 10});
    w.set_root(3, 64);
    w.link(10, 9);  // loop
    Medium m(dir, w.img);
    ASSERT_NE(m.fcb(), nullptr);
    const std::vector<uint8_t> before(m.fcb()->qdh, m.fcb()->qdh + 512);
    EXPECT_EQ(GetFreeBlock(file(8), 1, 3), nullptr);
    EXPECT_EQ(current_medium.error, QERR_FM);
    EXPECT_EQ(KillFileTail(file(8), 1, 2), QERR_FM);
    EXPECT_EQ(std::vector<uint8_t>(m.fcb()->qdh, m.fcb()->qdh + 512), before);
}

// A map entry or chain that claims the header or map sectors for a file, or offers them as
// free: handing them out would let the file's data overwrite the geometry every other sector
// is found by. They are refused as a bad medium and the header stays as it was.
TEST(QDiskAllocation, HeaderAndMapSectorsAreNeverHandedOutAsFileData)
{
    struct Case {
        const char* what;
        bool winchester;
        void (*spoil)(std::vector<uint8_t>&);
        int (*act)();  // 0 when the medium refused as it should
    } cases[] = {
        {"floppy file whose block 0 is the medium's block 0", false,
         [](std::vector<uint8_t>& b) { b[0x60] = 0x00, b[0x61] = 0x50, b[0x62] = 0x00; },
         [] { return GetFileSector(file(5), 1, 1) == nullptr && current_medium.error == QERR_FM ? 0 : 1; }},
        {"floppy map offering block 0 as free", false, [](std::vector<uint8_t>& b) { b[0x60] = 0xFD; },
         [] {
             // The first free block after the header and map is taken instead.
             const uint8_t* p = GetFreeBlock(file(6), 1, 0);
             return p && p != current_medium.fcb->qdh && current_medium.fcb->qdh[0x60 + 3 * 2] == 0x00 ? 0 : 1;
         }},
        {"group chain leading into the map", true, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x40 + 2 * 10, 1); },
         [] { return GetFileSector(file(10), 1, 1) == nullptr && current_medium.error == QERR_FM ? 0 : 1; }},
        {"free chain headed by a map group", true, [](std::vector<uint8_t>& b) { qdimg::put16(b, 0x32, 2); },
         [] {
             const bool refused = GetFreeBlock(file(10), 1, 1) == nullptr && current_medium.error == QERR_FM;
             return refused && TakeFreeGroup() < 0 && current_medium.error == QERR_FM ? 0 : 1;
         }},
    };
    for (const Case& c : cases) {
        MountDir dir;
        std::vector<uint8_t> img;
        if (c.winchester) {
            qdimg::Winchester w(1, 700);  // the map fills groups 0 to 2
            w.add_chain({5});
            w.add_chain({10});
            w.set_root(5, 64);
            img = w.img;
        } else {
            qdimg::Floppy fl(false, 1440, 3, 0);
            fl.add_file(5, {1});
            img = fl.image();
        }
        c.spoil(img);
        Medium m(dir, img);
        ASSERT_NE(m.fcb(), nullptr) << c.what;
        const std::vector<uint8_t> geometry(m.fcb()->qdh, m.fcb()->qdh + 0x40);
        EXPECT_EQ(c.act(), 0) << c.what;
        for (size_t o : {0x00, 0x18, 0x1A, 0x1C, 0x20, 0x22, 0x26, 0x2A, 0x2E})
            EXPECT_EQ(load_be16(m.fcb()->qdh + o), load_be16(geometry.data() + o)) << c.what << " word " << o;
        EXPECT_EQ(m.fcb()->si[0].logSector, 0) << c.what;
    }
}

// Root may write a mode-0444 file: the image is then opened as an ordinary user would, with
// the effective user "nobody" for the open.
TEST(QDiskMedium, AReadOnlyImageIsReadAndRefusesWrites)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.add_file(1, {3});
    const std::string path = dir.outside() + "ro";
    qdimg::write_file(path, fl.image());
    ::chmod(path.c_str(), 0444);
    const bool root = geteuid() == 0;
    if (root) {
        ::chmod(std::filesystem::path(path).parent_path().parent_path().c_str(), 0755);
        ::chmod(std::filesystem::path(path).parent_path().c_str(), 0755);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    FLP_FCB* f = QFOpenImage(path, false);
    const int back = root ? ::seteuid(0) : 0;
    ASSERT_EQ(back, 0);
    ASSERT_NE(f, nullptr);
    current_medium.fcb = f;
    EXPECT_EQ(f->readonly, 1);
    EXPECT_TRUE(holds_sector(1, 2));
    EXPECT_EQ(WriteBlock0(), QERR_RO);
    QFCloseImage(f);
    current_medium.fcb = nullptr;
}

}  // namespace

namespace {

// A drive FLP1_ whose medium is open, for the idle close.
struct ImageDrive {
    explicit ImageDrive(FLP_FCB* f)
    {
        init_qdevs();
        dev = 1;
        drives[dev].qname = name;
        drives[dev].Present[0] = 1;
        drives[dev].Where[0] = kDriveQLImage;
        drives[dev].flpp[0] = f;
    }
    ~ImageDrive()
    {
        QFCloseImage(drives[dev].flpp[0]);
        drives[dev] = EMUDEV_t{};
        init_qdevs();
    }
    int dev;
    char name[4] = "FLP";
};

}  // namespace

TEST(QDiskIdle, OnlyMediaIdleForMoreThanThreeSecondsAfterACloseAreLetGo)
{
    MountDir dir;
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.add_file(1, {3});
    const std::string path = dir.outside() + "idle";
    qdimg::write_file(path, fl.image());
    ImageDrive drive(QFOpenImage(path, false));
    FLP_FCB* f = drives[drive.dev].flpp[0];
    ASSERT_NE(f, nullptr);
    current_medium.fcb = f;
    uint8_t* p = GetFileSector(file(1), 1, 0);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "IDLE", 4);
    PutSector(p);
    current_medium.fcb = nullptr;

    const long now = static_cast<long>(std::time(nullptr));
    struct Step { int files; long lastclose; bool closed; } steps[] = {
        {0, -1, false},        // never closed from since it was opened
        {1, now - 10, false},  // a channel is still open
        {0, now - 1, false},   // closed only a moment ago
        {0, now - 5, true},
    };
    for (const Step& s : steps) {
        f->file_count = s.files;
        f->lastclose = s.lastclose;
        TestCloseDevs();
        EXPECT_EQ(drives[drive.dev].flpp[0] == nullptr, s.closed) << s.files << " " << s.lastclose;
    }
    // Written back on the way out.
    EXPECT_EQ(MountDir::read(path).compare(static_cast<size_t>(fl.physical(9)) * 512, 4, "IDLE"), 0);
}
