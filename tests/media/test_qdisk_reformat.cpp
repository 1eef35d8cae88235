// FORMAT on image drives: the medium keeps its kind and size, takes the new name and holds no
// file afterwards, and is refused while a file of it is open, on a read-only image and on a
// drive that is not an image (cartridge images: test_qdisk_mdv_format.cpp).
#include "media/reformat.h"
#include "media/qdisk_channels.h"

namespace {

using namespace qdchan;

qdimg::Winchester winchester_with_file()
{
    qdimg::Winchester w(4, 300);
    std::fill(w.img.begin() + w.map_sectors * 512, w.img.end(), kUnused);
    w.add_chain({5});
    w.add_chain({10, 11});
    qdimg::write_directory(w.img, {5}, 4, {entry("old", 64 + 3000, 0, 10)});
    w.set_root(5, 2 * 64);
    return w;
}

using QDiskReformatting = QDiskChannel;

TEST_F(QDiskReformatting, EachKindKeepsItsKindAndSizeAndLosesItsFiles)
{
    struct Case {
        const char* label;
        bool wa;
        const char* id;
        unsigned total;     // sectors
        const char* name;   // given
        std::string label_after;
    } cases[] = {
        {"QL5A", false, "QL5A", 1440, "FRESH", "FRESH"},
        {"QL5B", false, "QL5B", 2880, "ELEVENCHARS", "ELEVENCHAR"},
        {"QLWA", true, "QLWA", 1200, "A_HARD_DISK_NAME_OF_MORE_THAN_20", "A_HARD_DISK_NAME_OF_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.wa) {
            use_winchester(winchester_with_file());
        } else {
            // The directory after the map: block 1 (double density), block 4 (high).
            const bool hd = c.total == 2880;
            qdimg::Floppy fl(hd, c.total, 3, 2);
            const int dir_block = hd ? 4 : 1;
            fl.set_map(dir_block, 0, 0);
            fl.add_file(1, {dir_block + 1, dir_block + 2});
            qdimg::write_directory(fl.logical, {dir_block}, 3, {entry("old", 64 + 3000)});
            fl.set_dir_length(2 * 64);
            fl.recount_free();
            use_floppy(fl);
        }
        const size_t size_before = image_file().size();
        close(must_open("old", 1));
        uint32_t good = 0, total = 0;
        ASSERT_EQ(image_reformat(kDev, 0, c.name, &good, &total), 0);
        const std::vector<uint8_t> img = image_file();
        EXPECT_EQ(img.size(), size_before);
        EXPECT_EQ(std::string(img.begin(), img.begin() + 4), c.id);
        EXPECT_EQ(total, c.total);
        EXPECT_GT(good, c.total - 20);
        EXPECT_LT(good, c.total);
        EXPECT_EQ(medium_label(), c.label_after);
        EXPECT_EQ(open("old", 0), QERR_NF);
        // The fresh medium takes a file, which is there when loaded again.
        const uint32_t ch = must_open("new", 2);
        put(kSrc, payload(1000, 7));
        EXPECT_EQ(io(ch, qdos::kIoSstrg, 0, 1000, kSrc), 0);
        close(ch);
        QFCloseImage(drives[kDev].flpp[0]);
        drives[kDev].flpp[0] = nullptr;
        const uint32_t again = must_open("new", 1);
        EXPECT_EQ(end(again), 64u + 1000);
        EXPECT_EQ(io(again, qdos::kIoFstrg, 0, 1000, kDst), 0);
        EXPECT_EQ(got(kDst, 1000), payload(1000, 7));
        close(again);
        QFCloseImage(drives[kDev].flpp[0]);
        drives[kDev].flpp[0] = nullptr;
    }
}

TEST_F(QDiskReformatting, RefusedWhileAFileIsOpenOnAReadOnlyImageAndOffImages)
{
    use_winchester(winchester_with_file());
    const std::vector<uint8_t> before = image_file();
    uint32_t good = 0, total = 0;
    const uint32_t ch = must_open("old", 1);
    EXPECT_EQ(image_reformat(kDev, 0, "X", &good, &total), QERR_IU);
    close(ch);
    EXPECT_EQ(image_reformat(kDev, 1, "X", &good, &total), QERR_NI);  // no drive 2
    EXPECT_EQ(image_reformat(kDev, kDrives, "X", &good, &total), QERR_NF);
    EXPECT_EQ(image_reformat(-1, 0, "X", &good, &total), QERR_NF);
    make_readonly();
    EXPECT_EQ(image_reformat(kDev, 0, "X", &good, &total), QERR_RO);
    EXPECT_EQ(image_file(), before);
}

TEST_F(QDiskReformatting, AFileThatIsNoMediumIsNotWritten)
{
    qdimg::write_file(path, std::vector<uint8_t>(4096, 'x'));
    uint32_t good = 0, total = 0;
    EXPECT_EQ(image_reformat(kDev, 0, "X", &good, &total), QERR_FM);
    EXPECT_EQ(image_file(), std::vector<uint8_t>(4096, 'x'));
}

}  // namespace
