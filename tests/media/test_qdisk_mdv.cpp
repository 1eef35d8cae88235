// Microdrive cartridge images in the medium layer, on a copy of the QL Demo cartridge: what
// is recognised and read (checked against the independent reader of mdv_cartridge.h), what a
// write leaves in the records, and the damaged cartridges that must be refused or read as
// errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "media/files.h"
#include "media/medium.h"
#include "media/directories.h"
#include "support/mount_dir.h"
#include "media/mdv_cartridge.h"

namespace {

using mdvimg::Cartridge;

// The Demo cartridge's bytes, or a skip when it is not there.
#define DEMO_OR_SKIP(var)                                                                         \
    const std::vector<uint8_t> var = mdvimg::read_bytes(mdvimg::demo_path());                     \
    if (var.empty()) GTEST_SKIP() << mdvimg::demo_path() << " not found (set ZK_TEST_COMPAT)"

// A cartridge image on disk opened as the current medium for one test.
class Cart {
public:
    Cart(const MountDir& dir, const std::vector<uint8_t>& bytes, bool check = false) : path_(dir.outside() + "c.mdv")
    {
        mdvimg::write_bytes(path_, bytes);
        fcb_ = QFOpenImage(path_, check);
        current_medium.fcb = fcb_;
    }
    ~Cart() { close(); }
    void close()
    {
        QFCloseImage(fcb_);
        fcb_ = nullptr;
        current_medium.fcb = nullptr;
    }
    FLP_FCB* fcb() const { return fcb_; }
    Cartridge bytes() const { return Cartridge::load(path_); }

private:
    std::string path_;
    FLP_FCB* fcb_ = nullptr;
};

FileNum find(const char* name)
{
    int matched = 0;
    return FileNumber(name, false, &matched);
}

// Gives BOOT a second block, each of its bytes fill(i), and the length of two blocks: the
// block, the directory entry and the header all go through the flush.
void add_second_block(uint8_t (*fill)(int))
{
    const FileNum boot = find("BOOT");
    uint8_t* s1 = GetFreeBlock(boot, boot.entrynum, 1);
    ASSERT_NE(s1, nullptr) << current_medium.error;
    for (int i = 0; i < 512; ++i) s1[i] = fill(i);
    PutSector(s1);
    uint8_t* e = GetFileHeader(boot, boot.entrynum);
    ASSERT_NE(e, nullptr);
    store_be32(e, 1024);  // blocks 0 and 1, the header included
    RewriteHeader();
    ASSERT_EQ(FlushSectors(), 0);
}

TEST(QDiskMdv, DemoCartridgeIsRecognisedWithItsNameSectorsAndFiles)
{
    DEMO_OR_SKIP(demo);
    const Cartridge ref(demo);
    ASSERT_EQ(ref.problems(), "");
    MountDir dir;
    Cart c(dir, demo, true);
    ASSERT_NE(c.fcb(), nullptr);
    EXPECT_EQ(c.fcb()->DiskType, microdrive);
    EXPECT_EQ(medium_name(), "qldemo    ");
    EXPECT_EQ(medium_label(), "qldemo");
    EXPECT_EQ(total_sectors(), 255);
    EXPECT_EQ(free_sectors(), ref.free_sectors());
    EXPECT_EQ(free_sectors(), 165);
    EXPECT_EQ(root_flen(), ref.dir_length());
    // The live entries are found by name, with the numbers the independent reader gives them;
    // the deleted ones (length and name length cleared, the name left) are not.
    const std::vector<mdvimg::Entry> live = ref.directory();
    ASSERT_EQ(live.size(), 2u);
    for (const mdvimg::Entry& e : live) {
        const FileNum fn = find(e.name.c_str());
        EXPECT_EQ(fn.file, e.file) << e.name;
        EXPECT_EQ(qfLen(fn, fn.entrynum), e.len - 64) << e.name;
    }
    EXPECT_EQ(find("PD_19_Demo_boot").entrynum, -1);
    c.close();
    // Opening, checking and closing a sound cartridge writes nothing.
    EXPECT_EQ(c.bytes().b, demo);
}

TEST(QDiskMdv, FilesReadByteExactAgainstTheRecords)
{
    DEMO_OR_SKIP(demo);
    const Cartridge ref(demo);
    MountDir dir;
    Cart c(dir, demo);
    ASSERT_NE(c.fcb(), nullptr);
    for (const mdvimg::Entry& e : ref.directory()) {
        const FileNum fn = find(e.name.c_str());
        const std::vector<uint8_t> want = ref.file_bytes(e.file, e.len);
        ASSERT_EQ(want.size(), e.len);
        std::vector<uint8_t> got;
        for (int n = 0; got.size() < e.len; ++n) {
            const uint8_t* p = GetFileSector(fn, fn.entrynum, n);
            ASSERT_NE(p, nullptr) << e.name << " sector " << n << " error " << current_medium.error;
            got.insert(got.end(), p, p + 512);
        }
        got.resize(e.len);
        EXPECT_EQ(got, want) << e.name;
        // Past the last block there is none.
        EXPECT_EQ(GetFileSector(fn, fn.entrynum, static_cast<int>((e.len + 511) / 512)), nullptr);
    }
}

// A sector rewritten and a block added to BOOT (its length grown to claim it): the records
// keep every checksum, the block headers and the map agree, and the data is where the
// independent reader finds it.
TEST(QDiskMdv, WritesKeepChecksumsMapAndDirectoryRight)
{
    DEMO_OR_SKIP(demo);
    MountDir dir;
    Cart c(dir, demo, true);
    ASSERT_NE(c.fcb(), nullptr);
    const FileNum boot = find("BOOT");
    ASSERT_GT(boot.file, 0);
    uint8_t* s0 = GetFileSector(boot, boot.entrynum, 0);
    ASSERT_NE(s0, nullptr);
    std::memcpy(s0 + 64, "10 PRINT \"new boot\"\n", 20);
    PutSector(s0);
    ASSERT_NO_FATAL_FAILURE(add_second_block([](int i) { return static_cast<uint8_t>(i * 7 + 3); }));
    EXPECT_EQ(free_sectors(), 164);
    c.close();

    const Cartridge out = c.bytes();
    EXPECT_EQ(out.b.size(), demo.size());
    EXPECT_EQ(out.problems(), "");
    EXPECT_EQ(out.free_sectors(), 164);
    const std::optional<std::string> data = out.contents("BOOT");
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 960u);
    EXPECT_EQ(data->substr(0, 20), "10 PRINT \"new boot\"\n");
    for (int i = 0; i < 512; ++i) ASSERT_EQ(static_cast<uint8_t>((*data)[448 + i]), static_cast<uint8_t>(i * 7 + 3)) << i;
    // The other file and the records nobody wrote are as they were.
    EXPECT_EQ(out.contents("Demo_Bin"), Cartridge(demo).contents("Demo_Bin"));
    // The new block went to a sector the map had free, and its record says whose it is.
    const int r = out.block_record(boot.file, 1);
    ASSERT_GE(r, 0);
    EXPECT_EQ(Cartridge(demo).map_entry(out.rec(static_cast<size_t>(r))[13]).first, 0xFD);

    // The written cartridge opens again with the same contents.
    Cart again(dir, out.b, true);
    ASSERT_NE(again.fcb(), nullptr);
    EXPECT_EQ(free_sectors(), 164);
    EXPECT_EQ(qfLen(find("BOOT"), find("BOOT").entrynum), 960u);
}

struct Damage {
    const char* what;
    std::function<void(Cartridge&)> apply;
};

int rec_of_block(const Cartridge& c, int file, int block) { return c.block_record(file, block); }
int free_rec(const Cartridge& c)
{
    for (size_t r = 0; r < c.records(); ++r)
        if (c.map_entry(c.rec(r)[13]).first == 0xFD) return static_cast<int>(r);
    return -1;
}
void set_map(Cartridge& c, int sector, int file, int block)
{
    const size_t mr = static_cast<size_t>(c.map_record());
    c.rec(mr)[52 + 2 * sector] = static_cast<uint8_t>(file);
    c.rec(mr)[53 + 2 * sector] = static_cast<uint8_t>(block);
    c.reseal(mr);
}

// Each damage as a drive would meet it: one bad record is a bad read of its sector, whose
// block then reads as "bad or changed medium" while every other block reads as it was;
// only a dump without a readable map or directory is refused, saying which. A dump that could
// not be written back safely is used read only. Opening and reading never write.
TEST(QDiskMdv, DamageIsABadReadOfOneSectorAndOnlyALostMapOrDirectoryIsRefused)
{
    DEMO_OR_SKIP(demo);
    const Cartridge ref(demo);
    const int bin_blocks = static_cast<int>((ref.directory()[0].len + 511) / 512);
    ASSERT_EQ(ref.directory()[0].name, "Demo_Bin");
    // The record of Demo_Bin's block b.
    auto bin = [](const Cartridge& c, int b) { return static_cast<size_t>(rec_of_block(c, 3, b)); };
    struct Case {
        Damage damage;
        const char* refusal;     // what the refusal says, or null when the cartridge mounts
        bool readonly;
        std::vector<int> bad;    // the blocks of Demo_Bin that read as bad
    };
    const std::vector<Case> cases = {
        // The last record is the directory's sector.
        {{"one byte short", [](Cartridge& c) { c.b.pop_back(); }}, "no readable directory in 254 records", false, {}},
        {{"Demo_Bin's block 0 not recorded, and a record cut short at the end",
          [&](Cartridge& c) {
              const auto at = c.b.begin() + static_cast<std::ptrdiff_t>(bin(c, 0) * mdvimg::kRec);
              c.b.erase(at, at + mdvimg::kRec);
              c.b.insert(c.b.end(), c.b.begin(), c.b.begin() + 100);
          }},
         nullptr, false, {0}},
        {{"empty", [](Cartridge& c) { c.b.clear(); }}, "unrecognised format", false, {}},
        {{"sector preamble", [&](Cartridge& c) { c.rec(bin(c, 1))[3] = 1; }}, nullptr, false, {}},
        {{"sector header checksum", [&](Cartridge& c) { c.rec(bin(c, 2))[26] ^= 1; }}, nullptr, false, {2}},
        {{"sector header flag", [&](Cartridge& c) { c.rec(bin(c, 3))[12] = 0; }}, nullptr, false, {3}},
        {{"block header preamble", [&](Cartridge& c) { c.rec(bin(c, 4))[39] = 0; }}, nullptr, false, {}},
        {{"block header checksum", [&](Cartridge& c) { c.rec(bin(c, 5))[43] ^= 0x80; }}, nullptr, false, {5}},
        {{"data preamble", [&](Cartridge& c) { c.rec(bin(c, 6))[45] = 7; }}, nullptr, false, {}},
        {{"data checksum", [&](Cartridge& c) { c.rec(bin(c, 7))[52 + 9] ^= 0x20; }}, nullptr, false, {7}},
        {{"another medium's name",
          [&](Cartridge& c) {
              c.rec(bin(c, 8))[14] = 'X';
              c.reseal(bin(c, 8));
          }},
         nullptr, false, {}},
        {{"block header and map disagree",
          [&](Cartridge& c) {
              c.rec(bin(c, 9))[41] = 100;
              c.reseal(bin(c, 9));
          }},
         nullptr, false, {9}},
        {{"a block in the sector no cartridge has", [](Cartridge& c) { set_map(c, 255, 3, 90); }}, nullptr, false, {}},
        {{"the map tagged 0xF8",
          [](Cartridge& c) {
              const size_t mr = static_cast<size_t>(c.map_record());
              c.rec(mr)[40] = 0xF8;
              c.reseal(mr);
          }},
         nullptr, false, {}},
        {{"the map's sector recorded twice",
          [](Cartridge& c) { c.b.insert(c.b.end(), c.b.begin(), c.b.begin() + mdvimg::kRec); }},
         nullptr, true, {}},
        {{"a file's sector recorded twice, one copy unreadable",
          [&](Cartridge& c) {
              const size_t r = static_cast<size_t>(free_rec(c));
              c.rec(r)[13] = c.rec(bin(c, 10))[13];
              c.rec(r)[26] ^= 1;  // its sector header does not read
          }},
         nullptr, false, {}},
        {{"a file's sector recorded twice",
          [&](Cartridge& c) {
              const size_t r = static_cast<size_t>(free_rec(c));
              c.rec(r)[13] = c.rec(bin(c, 11))[13];
              c.reseal(r);
          }},
         nullptr, true, {}},
        {{"two sectors for one block, the first unreadable",
          [&](Cartridge& c) {
              const size_t r = static_cast<size_t>(free_rec(c));
              std::copy_n(c.rec(bin(c, 12)) + 28, 686 - 28, c.rec(r) + 28);
              set_map(c, c.rec(r)[13], 3, 12);
              c.rec(bin(c, 12))[52] ^= 1;  // the map's first sector for it reads as bad
          }},
         nullptr, true, {}},
        {{"map data checksum", [](Cartridge& c) { c.rec(static_cast<size_t>(c.map_record()))[100] ^= 0x10; }},
         "no readable sector map in 255 records", false, {}},
        {{"no map",
          [](Cartridge& c) {
              const size_t mr = static_cast<size_t>(c.map_record());
              c.rec(mr)[40] = 0xFD;
              c.reseal(mr);
          }},
         "no readable sector map in 255 records", false, {}},
        {{"the map's own entry not the map",
          [](Cartridge& c) { set_map(c, c.rec(static_cast<size_t>(c.map_record()))[13], 0xFD, 0); }},
         "no readable sector map in 255 records", false, {}},
        {{"directory data checksum", [](Cartridge& c) { c.rec(static_cast<size_t>(rec_of_block(c, 0, 0)))[52 + 70] ^= 4; }},
         "no readable directory in 255 records", false, {}},
        {{"no directory",
          [](Cartridge& c) { set_map(c, c.rec(static_cast<size_t>(rec_of_block(c, 0, 0)))[13], 0xFD, 0); }},
         "no readable directory in 255 records", false, {}},
        {{"directory length not whole entries",
          [](Cartridge& c) {
              const size_t r = static_cast<size_t>(rec_of_block(c, 0, 0));
              c.rec(r)[55] = 0x41;
              c.reseal(r);
          }},
         nullptr, true, {}},
        {{"directory length beyond any cartridge",
          [](Cartridge& c) {
              const size_t r = static_cast<size_t>(rec_of_block(c, 0, 0));
              c.rec(r)[52] = 0x7F;
              c.reseal(r);
          }},
         nullptr, true, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.damage.what);
        Cartridge c(demo);
        k.damage.apply(c);
        MountDir dir;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Cart m(dir, c.b, true);
        const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        if (k.refusal) {
            EXPECT_EQ(m.fcb(), nullptr);
            EXPECT_NE(said.find(k.refusal), std::string::npos) << said;
            if (std::string(k.refusal) != "unrecognised format") {
                EXPECT_NE(said.find("c.mdv: "), std::string::npos) << said;
            }
        } else {
            ASSERT_NE(m.fcb(), nullptr) << said;
            EXPECT_EQ(m.fcb()->readonly != 0, k.readonly) << said;
            if (k.readonly) {
                EXPECT_NE(said.find("used read only"), std::string::npos) << said;
            }
            const FileNum fn = find("Demo_Bin");
            ASSERT_EQ(fn.file, 3);
            std::vector<int> bad;
            for (int b = 0; b < bin_blocks; ++b) {
                const uint8_t* got = GetFileSector(fn, fn.entrynum, b);
                if (!got) {
                    EXPECT_EQ(current_medium.error, QERR_FM) << "block " << b;
                    bad.push_back(b);
                    continue;
                }
                EXPECT_EQ(std::memcmp(got, ref.data(static_cast<size_t>(rec_of_block(ref, 3, b))), 512), 0) << "block " << b;
            }
            EXPECT_EQ(bad, k.bad);
            EXPECT_EQ(FlushSectors(), 0);
        }
        m.close();
        EXPECT_EQ(m.bytes().b, c.b) << "the image was written";
    }
}

// A dump as some tools make it: it starts at sector 68, its medium name begins with a zero
// byte, and it stores no checksums at all (every checksum field zero). It reads as the
// cartridge it is; a write keeps its layout (no checksum appears in any record) and it reads
// again with what was written.
TEST(QDiskMdv, ADumpStartingAnywhereWithoutChecksumsIsReadAndWrittenInItsOwnLayout)
{
    DEMO_OR_SKIP(demo);
    const Cartridge ref(demo);
    Cartridge c(demo);
    const int first = c.record_of(68);
    ASSERT_GT(first, 0);
    std::rotate(c.b.begin(), c.b.begin() + static_cast<std::ptrdiff_t>(first * mdvimg::kRec), c.b.end());
    const int sums[] = {26, 27, 42, 43, 564, 565};
    for (size_t r = 0; r < c.records(); ++r) {
        c.rec(r)[14] = 0;
        for (int at : sums) c.rec(r)[at] = 0;
    }
    ASSERT_EQ(c.rec(0)[13], 68);
    MountDir dir;
    {
        Cart m(dir, c.b, true);
        ASSERT_NE(m.fcb(), nullptr);
        EXPECT_FALSE(m.fcb()->readonly);
        EXPECT_EQ(medium_name(), std::string("\0ldemo    ", 10));
        EXPECT_EQ(total_sectors(), 255);
        EXPECT_EQ(free_sectors(), 165);
        const FileNum bin = find("Demo_Bin");
        ASSERT_EQ(bin.file, 3);
        for (int b = 0; b * 512 < 44200 + 64; ++b) {
            const uint8_t* got = GetFileSector(bin, bin.entrynum, b);
            ASSERT_NE(got, nullptr) << "block " << b;
            EXPECT_EQ(std::memcmp(got, ref.data(static_cast<size_t>(ref.block_record(3, b))), 512), 0) << "block " << b;
        }
        m.close();
        EXPECT_EQ(m.bytes().b, c.b) << "reading wrote to the dump";
    }
    Cart m(dir, c.b, true);
    ASSERT_NE(m.fcb(), nullptr);
    ASSERT_NO_FATAL_FAILURE(add_second_block([](int) { return uint8_t{0x42}; }));
    m.close();
    const Cartridge out = m.bytes();
    ASSERT_EQ(out.b.size(), c.b.size());
    for (size_t r = 0; r < out.records(); ++r)
        for (int at : sums) ASSERT_EQ(out.rec(r)[at], 0) << "record " << r << " byte " << at;
    Cart again(dir, out.b, true);
    ASSERT_NE(again.fcb(), nullptr);
    const FileNum boot = find("BOOT");
    EXPECT_EQ(qfLen(boot, boot.entrynum), 960u);
    const uint8_t* second = GetFileSector(boot, boot.entrynum, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[0], 0x42);
    EXPECT_EQ(second[511], 0x42);
    EXPECT_EQ(free_sectors(), 164);
}

// A file block whose data checksum is wrong reads as "bad or changed medium", the file's
// other blocks still read; a free sector whose data is damaged is taken for a new block, and
// the write makes its record sound again.
TEST(QDiskMdv, DamagedDataReadsAsAnErrorAndAFreeSectorIsReused)
{
    DEMO_OR_SKIP(demo);
    Cartridge c(demo);
    const size_t bad = static_cast<size_t>(c.block_record(3, 10));
    c.rec(bad)[52 + 300] ^= 0xFF;
    // Every free sector damaged, so that the new block must take one.
    for (size_t r = 0; r < c.records(); ++r)
        if (c.map_entry(c.rec(r)[13]).first == 0xFD) c.rec(r)[52 + 5] ^= 0x55;
    MountDir dir;
    Cart m(dir, c.b, true);
    ASSERT_NE(m.fcb(), nullptr);
    const FileNum bin = find("Demo_Bin");
    EXPECT_EQ(GetFileSector(bin, bin.entrynum, 10), nullptr);
    EXPECT_EQ(current_medium.error, QERR_FM);
    EXPECT_NE(GetFileSector(bin, bin.entrynum, 9), nullptr);
    EXPECT_NE(GetFileSector(bin, bin.entrynum, 11), nullptr);

    ASSERT_NO_FATAL_FAILURE(add_second_block([](int) { return uint8_t{0x42}; }));
    m.close();
    const Cartridge out = m.bytes();
    // The one damage left is the file block that was damaged.
    EXPECT_EQ(out.problems(), "sector " + std::to_string(c.rec(bad)[13]) + ": data checksum\n");
    const std::optional<std::string> boot_data = out.contents("BOOT");
    ASSERT_TRUE(boot_data);
    EXPECT_EQ(boot_data->substr(448), std::string(512, '\x42'));
}

// The directory and file numbers fit the cartridge's bytes: no block 256 of a file, and
// none for file 0x80 (the number the map sector's block header carries). A block asked for
// twice is one sector.
TEST(QDiskMdv, BlocksAndFilesBeyondTheCartridgeMapAreRefused)
{
    DEMO_OR_SKIP(demo);
    MountDir dir;
    Cart m(dir, demo, true);
    ASSERT_NE(m.fcb(), nullptr);
    EXPECT_EQ(GetFreeBlock(FileNum{0, 4, 4}, 4, 256), nullptr);
    EXPECT_EQ(current_medium.error, QERR_DF);
    EXPECT_EQ(GetFreeBlock(FileNum{0, 0x80, 0x80}, 0x80, 0), nullptr);
    EXPECT_EQ(current_medium.error, QERR_DF);
    EXPECT_EQ(free_sectors(), 165);
    // A block the file has already is that one again, not a second sector for it.
    const FileNum bin = find("Demo_Bin");
    const uint8_t* old = GetFileSector(bin, bin.entrynum, 5);
    ASSERT_NE(old, nullptr);
    const std::vector<uint8_t> held(old, old + 512);
    const uint8_t* again = GetFreeBlock(bin, bin.entrynum, 5);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(again, again + 512), held);
    EXPECT_EQ(free_sectors(), 165);
    ASSERT_EQ(FlushSectors(), 0);
    m.close();
    EXPECT_EQ(m.bytes().problems(), "");
    EXPECT_EQ(m.bytes().b, demo);
}

}  // namespace
