// FORMAT and FS.RENAM on microdrive cartridge images, every result taken apart by the
// independent reader of mdv_cartridge.h: a formatted cartridge keeps its records and their
// order, carries the new name in every sector header, a map and an empty directory, every
// other sector free and sound, and takes files; a renamed file's header copy at the start
// of its block 0 carries the new name as its directory entry does.
#include <cstring>
#include <set>

#include "media/mdv_image.h"
#include "media/mdv_format.h"
#include "media/medium.h"
#include "media/directories.h"
#include "media/reformat.h"
#include "media/mdv_cartridge.h"
#include "media/qdisk_channels.h"
#include "qdos/strings.h"

namespace {

using namespace qdchan;
using mdvimg::Cartridge;

std::vector<int> sector_order(const Cartridge& c)
{
    std::vector<int> out;
    for (size_t r = 0; r < c.records(); ++r) out.push_back(c.rec(r)[13]);
    return out;
}

// What a blank cartridge must be beyond what problems() checks: the name and one random
// word in every sector header, the map in the lowest sector and nothing but free entries
// besides itself and the directory, a directory holding only its own entry, and every free
// sector with block header 0xFD/0 and data whose checksum is right.
std::string blank_problems(const Cartridge& c, const std::string& name)
{
    std::ostringstream o;
    o << c.problems();
    std::set<int> sectors;
    for (size_t r = 0; r < c.records(); ++r) sectors.insert(c.rec(r)[13]);
    const int map_sector = *sectors.begin(), dir_sector = *std::next(sectors.begin());
    const int mr = c.map_record();
    if (mr < 0 || c.rec(static_cast<size_t>(mr))[13] != map_sector) o << "map not in sector " << map_sector << "\n";
    for (int s = 0; s < 256; ++s) {
        const std::pair<int, int> want = s == map_sector ? std::pair(0xF8, 0) : s == dir_sector ? std::pair(0, 0) : std::pair(0xFD, 0);
        if (c.map_entry(s) != want) o << "map entry of sector " << s << "\n";
    }
    if (c.dir_length() != 64) o << "directory length " << c.dir_length() << "\n";
    const std::vector<uint8_t> dir = c.file_bytes(0, 64);
    if (dir.size() != 64 || std::any_of(dir.begin() + 4, dir.end(), [](uint8_t v) { return v != 0; }))
        o << "directory entry\n";
    for (size_t r = 0; r < c.records(); ++r) {
        const uint8_t* p = c.rec(r);
        if (std::string(reinterpret_cast<const char*>(p + 14), 10) != name) o << "record " << r << ": name\n";
        if (p[24] != c.rec(0)[24] || p[25] != c.rec(0)[25]) o << "record " << r << ": random word\n";
        if (mdvimg::sum16(p + 52, 512) != mdvimg::le16(p + 564)) o << "record " << r << ": data checksum\n";
        if (p[13] != map_sector && p[13] != dir_sector && (p[40] != 0xFD || p[41] != 0))
            o << "record " << r << ": free block header\n";
    }
    return o.str();
}

TEST(MdvBlankCartridge, RecordsInTheGivenOrderWithMapAndDirectoryInTheLowestSectors)
{
    struct Case {
        std::vector<uint8_t> sectors;
        const char* name;
        const char* label;
    } cases[] = {
        {{0, 254, 253, 3, 2, 1}, "blank", "blank     "},
        {{9, 200, 3, 7}, "TENCHARSXYZ", "TENCHARSXY"},
        {{1, 0}, "", "          "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cartridge cart(make_blank_cartridge(c.sectors, c.name, 0x1234));
        ASSERT_EQ(cart.records(), c.sectors.size());
        EXPECT_EQ(sector_order(cart), std::vector<int>(c.sectors.begin(), c.sectors.end()));
        EXPECT_EQ(blank_problems(cart, c.label), "");
        EXPECT_EQ(cart.free_sectors(), static_cast<int>(c.sectors.size()) - 2);
        EXPECT_TRUE(cart.directory().empty());
        EXPECT_EQ(mdvimg::le16(cart.rec(0) + 24), 0x3412u);  // the word as given, high byte first
    }
}

TEST(MdvBlankCartridge, TooFewTooManyOrRepeatedSectorsGiveNothing)
{
    std::vector<uint8_t> all(256);
    for (int s = 0; s < 256; ++s) all[static_cast<size_t>(s)] = static_cast<uint8_t>(s);
    const std::vector<uint8_t> cases[] = {{}, {5}, {4, 4}, {0, 1, 2, 1}, all};
    for (const std::vector<uint8_t>& c : cases) EXPECT_TRUE(make_blank_cartridge(c, "x", 1).empty()) << c.size();
}

using MdvFormatting = QDiskChannel;

TEST_F(MdvFormatting, TheDemoCartridgeBecomesABlankOneThatTakesAFile)
{
    const std::vector<uint8_t> demo = mdvimg::read_bytes(mdvimg::demo_path());
    if (demo.empty()) GTEST_SKIP() << mdvimg::demo_path() << " not found (set ZK_TEST_COMPAT)";
    // The Demo cartridge and a smaller blank one in another order, neither with sector 0 first
    // in the map's sense of lowest: each keeps its records and their order.
    struct Case {
        const char* label;
        std::vector<uint8_t> image;
        int free;
    } cases[] = {
        {"demo", demo, 253},
        {"partial", make_blank_cartridge({40, 7, 99, 12, 250, 8}, "old", 7), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qdimg::write_file(path, c.image);
        const std::vector<int> order = sector_order(Cartridge(c.image));
        if (std::string(c.label) == "demo") {
            // A file of the old cartridge is opened and closed first: the drive is loaded.
            close(must_open("BOOT", 1));
        }
        uint32_t good = 0, total = 0;
        ASSERT_EQ(image_reformat(kDev, 0, "blank", &good, &total), 0);
        EXPECT_EQ(good, static_cast<uint32_t>(c.free));
        EXPECT_EQ(total, c.image.size() / mdvimg::kRec);
        const Cartridge after = Cartridge::load(path);
        EXPECT_EQ(after.b.size(), c.image.size());
        EXPECT_EQ(sector_order(after), order);
        EXPECT_EQ(blank_problems(after, "blank     "), "");
        EXPECT_EQ(after.free_sectors(), c.free);
        EXPECT_EQ(medium_label(), "blank");
        EXPECT_EQ(open("BOOT", 0), QERR_NF);

        // A file written to it is there for the independent reader and when loaded again.
        const uint32_t ch = must_open("new_file", 2);
        put(kSrc, payload(700, 5));
        EXPECT_EQ(io(ch, qdos::kIoSstrg, 0, 700, kSrc), 0);
        close(ch);
        const Cartridge saved = Cartridge::load(path);
        EXPECT_EQ(saved.problems(), "");
        const auto got_back = saved.contents("new_file");
        ASSERT_TRUE(got_back.has_value());
        const std::vector<uint8_t> want = payload(700, 5);
        EXPECT_EQ(*got_back, std::string(want.begin(), want.end()));
        EXPECT_EQ(saved.free_sectors(), c.free - 2);
        QFCloseImage(drives[kDev].flpp[0]);
        drives[kDev].flpp[0] = nullptr;
        const uint32_t again = must_open("new_file", 1);
        EXPECT_EQ(end(again), 64u + 700);
        EXPECT_EQ(io(again, qdos::kIoFstrg, 0, 700, kDst), 0);
        EXPECT_EQ(got(kDst, 700), want);
        close(again);
        QFCloseImage(drives[kDev].flpp[0]);
        drives[kDev].flpp[0] = nullptr;
    }
}

TEST_F(MdvFormatting, RefusedWhileAFileIsOpenAndOnAReadOnlyImage)
{
    const std::vector<uint8_t> demo = mdvimg::read_bytes(mdvimg::demo_path());
    if (demo.empty()) GTEST_SKIP() << mdvimg::demo_path() << " not found (set ZK_TEST_COMPAT)";
    qdimg::write_file(path, demo);
    uint32_t good = 0, total = 0;
    const uint32_t ch = must_open("BOOT", 1);
    EXPECT_EQ(image_reformat(kDev, 0, "X", &good, &total), QERR_IU);
    close(ch);
    make_readonly();
    EXPECT_EQ(image_reformat(kDev, 0, "X", &good, &total), QERR_RO);
    EXPECT_EQ(image_file(), demo);
}

// What a kill part way through FORMAT leaves: the records before the map's rewritten in order
// and the old map still there. Such a cartridge is read as the old one, as a drive would read
// it: every block of its files reads as it was or, where its sector was rewritten as a free
// one, as "bad or changed medium"; no block reads as anything else.
TEST_F(MdvFormatting, ACartridgeCutShortReadsAsTheOldOneOrAsBadBlocks)
{
    const std::vector<uint8_t> demo = mdvimg::read_bytes(mdvimg::demo_path());
    if (demo.empty()) GTEST_SKIP() << mdvimg::demo_path() << " not found (set ZK_TEST_COMPAT)";
    const Cartridge old(demo);
    const size_t records = old.records(), map = static_cast<size_t>(old.map_record());
    for (const char* name : {"qldemo", "other"}) {
        std::vector<uint8_t> order;
        for (size_t r = 0; r < records; ++r) order.push_back(old.rec(r)[13]);
        const std::vector<uint8_t> blank = make_blank_cartridge(order, name, 0x6745);
        // The records in the order FORMAT writes them, the map's last; a kill after k of them.
        std::vector<size_t> writes;
        for (size_t r = 0; r < records; ++r)
            if (r != map) writes.push_back(r);
        int refused = 0, loaded = 0, cuts = 0, bad_blocks = 0;
        for (size_t k = 1; k <= writes.size(); k += k < 8 ? 1 : 11) {
            ++cuts;
            std::vector<uint8_t> img = demo;
            for (size_t w = 0; w < k; ++w)
                std::copy_n(blank.begin() + static_cast<std::ptrdiff_t>(writes[w] * mdvimg::kRec), mdvimg::kRec,
                            img.begin() + static_cast<std::ptrdiff_t>(writes[w] * mdvimg::kRec));
            qdimg::write_file(path, img);
            FLP_FCB* f = QFOpenImage(path, false);
            if (!f) {
                ++refused;
                continue;
            }
            ++loaded;
            current_medium.fcb = f;
            EXPECT_EQ(medium_label(), "qldemo") << name << " " << k;
            for (const mdvimg::Entry& e : old.directory()) {
                int matched = 0;
                const FileNum fn = FileNumber(e.name, false, &matched);
                ASSERT_EQ(fn.file, e.file) << e.name << " " << name << " " << k;
                for (uint32_t b = 0; b * 512 < e.len; ++b) {
                    const uint8_t* got = GetFileSector(fn, fn.entrynum, static_cast<int>(b));
                    const uint8_t* was = old.data(static_cast<size_t>(old.block_record(e.file, static_cast<int>(b))));
                    if (!got) {
                        EXPECT_EQ(current_medium.error, QERR_FM) << e.name << " block " << b << " " << name << " " << k;
                        ++bad_blocks;
                    } else {
                        EXPECT_EQ(std::memcmp(got, was, 512), 0) << e.name << " block " << b << " " << name << " " << k;
                    }
                }
            }
            QFCloseImage(f);
            current_medium.fcb = nullptr;
        }
        std::printf("cut short under the name %s: %d refused, %d read as the old cartridge, %d bad blocks\n", name,
                    refused, loaded, bad_blocks);
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(loaded, cuts);
        EXPECT_GT(bad_blocks, 0);  // the later cuts rewrote sectors of the files
    }
}

constexpr uint32_t kNewName = 0x50000;

TEST_F(MdvFormatting, RenameCarriesTheNewNameIntoTheHeaderCopyOfTheFile)
{
    const std::vector<uint8_t> demo = mdvimg::read_bytes(mdvimg::demo_path());
    if (demo.empty()) GTEST_SKIP() << mdvimg::demo_path() << " not found (set ZK_TEST_COMPAT)";
    qdimg::write_file(path, demo);
    const Cartridge before(demo);
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {{"Demo_Bin", "renamed_program_file"}, {"BOOT", "B"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        int file = -1;
        uint32_t len = 0;
        for (const mdvimg::Entry& e : before.directory())
            if (e.name == c.from) file = e.file, len = e.len;
        ASSERT_GT(file, 0);
        // The Demo cartridge's copy carries the old name to start with.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(before.file_bytes(file, 64).data()) + 16, std::strlen(c.from)), c.from);

        const uint32_t ch = must_open(c.from, 0);
        poke_qstr(kNewName, c.to);
        EXPECT_EQ(io(ch, qdos::kFsRenam, 0, 0, kNewName), 0);
        close(ch);

        const Cartridge after = Cartridge::load(path);
        EXPECT_EQ(after.problems(), "");
        const std::vector<uint8_t> entry = after.entry_bytes(file);
        const std::vector<uint8_t> copy = after.file_bytes(file, len);
        ASSERT_EQ(entry.size(), 64u);
        ASSERT_EQ(copy.size(), len);
        const std::string to = c.to;
        EXPECT_EQ(be16(copy, 14), to.size());
        EXPECT_EQ(text(copy, 16, 36), to + std::string(36 - to.size(), '\0'));
        EXPECT_EQ(text(entry, 16, 36), to + std::string(36 - to.size(), '\0'));
        // Past the name, the file is as it was.
        const std::vector<uint8_t> old = before.file_bytes(file, len);
        EXPECT_TRUE(std::equal(copy.begin() + 64, copy.end(), old.begin() + 64));
        EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + 14, old.begin()));
        EXPECT_EQ(open(c.from, 1), QERR_NF);
        close(must_open(c.to, 1));
    }
}

}  // namespace
