// FS.RENAM on QL-format image drives: the new name's drive prefix, its length, a name that is
// taken, read-only media and channels, and what the image holds afterwards: the entry renamed
// in place (one sector written), or on a QLWA disk moved into the directory the new name
// leads to, the file's blocks untouched.
#include "media/qdisk_channels.h"
#include "hostdir/file_channels.h"
#include "qdos/strings.h"

namespace {

using namespace qdchan;

constexpr uint32_t kName = 0x50000;  // the new name, as a QDOS string

// The QLWA disk of make_winchester with 4196 bytes of data in big.
qdimg::Winchester winchester_with_big()
{
    qdimg::Winchester w = make_winchester(4196);
    qdimg::write_stream(w.img, {10, 11, 12}, 4, 64, payload(4196, 3));
    return w;
}

// A floppy holding "alpha" (3 blocks) and "beta" (1 block).
qdimg::Floppy floppy_with_two()
{
    qdimg::Floppy fl = make_floppy({{entry("alpha", 64 + 2000), entry("beta", 64 + 100)}, {{2, 3}, {4}}});
    qdimg::write_stream(fl.logical, {2, 3}, 3, 64, payload(2000, 1));
    return fl;
}

class QDiskRenaming : public QDiskChannel {
protected:
    int32_t rename(uint32_t ch, const std::string& to)
    {
        poke_qstr(kName, to);
        return io(ch, qdos::kFsRenam, 0, 0, kName);
    }
    std::string entry_name(const Parsed& p, int in, int i) const
    {
        const std::vector<uint8_t> e = p.dir_entry(in, i);
        return e.size() == 64 ? text(e, 16, be16(e, 14)) : "(no entry)";
    }
    std::string channel_name(uint32_t ch) const { return chan_name(ch); }
};

TEST_F(QDiskRenaming, NamesThatAreRefusedLeaveTheImageAsItWas)
{
    use_floppy(floppy_with_two());
    const uint32_t ch = must_open("alpha", 0);
    const std::vector<uint8_t> before = image_file();
    struct Case { std::string to; int32_t result; } cases[] = {
        {"beta", QERR_EX},                         // taken
        {"FLP1_BETA", QERR_EX},                    // taken, in other letters
        {"FLP2_gamma", QERR_NF},                   // another drive
        {"FLP1_", QERR_BN},                        // no name
        {"", QERR_BN},
        {std::string(37, 'n'), QERR_BN},           // longer than 36 characters
        {"FLP1_" + std::string(37, 'n'), QERR_BN},
        {std::string("a\0b", 3), QERR_BN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rename(ch, c.to), c.result) << c.to;
        EXPECT_EQ(channel_name(ch), "alpha") << c.to;
    }
    EXPECT_EQ(image_file(), before);
    close(ch);
}

TEST_F(QDiskRenaming, AFloppyEntryIsRenamedInPlaceWithOneSectorWritten)
{
    use_floppy(floppy_with_two());
    const uint32_t ch = must_open("alpha", 0);
    const Parsed before = parsed();
    const std::vector<uint8_t> image_before = image_file();
    const std::vector<uint8_t> data = before.data(0, 1);
    ASSERT_EQ(data.size(), 2000u);
    EXPECT_EQ(data, payload(2000, 1));
    // Written at once, without the close.
    ASSERT_EQ(rename(ch, "FLP1_a_much_longer_name_of_36_chars_"), 0);
    const std::vector<uint8_t> image_after = image_file();
    ASSERT_EQ(image_after.size(), image_before.size());
    // The directory sector, and the count of writes the floppy's header keeps at 0x10.
    std::vector<size_t> sectors;
    for (size_t i = 0; i < image_after.size(); ++i)
        if (image_after[i] != image_before[i] && !(i >= 0x10 && i < 0x14) && (sectors.empty() || sectors.back() != i / 512))
            sectors.push_back(i / 512);
    EXPECT_EQ(sectors.size(), 1u);
    Parsed p = parsed();
    EXPECT_EQ(entry_name(p, 0, 1), "a_much_longer_name_of_36_chars_");
    EXPECT_EQ(p.data(0, 1), data);
    EXPECT_EQ(p.root_len(), before.root_len());
    EXPECT_EQ(p.free_units(), before.free_units());
    EXPECT_EQ(channel_name(ch), "a_much_longer_name_of_36_chars_");
    // A bare name, and the file's own name in other letters, are new names too.
    ASSERT_EQ(rename(ch, "gamma"), 0);
    ASSERT_EQ(rename(ch, "GAMMA"), 0);
    close(ch);
    p = parsed();
    EXPECT_EQ(entry_name(p, 0, 1), "GAMMA");
    EXPECT_EQ(entry_name(p, 0, 2), "beta");
    EXPECT_EQ(open("alpha", 0), QERR_NF);
    const uint32_t again = must_open("gamma", 1);
    EXPECT_EQ(end(again), 64u + 2000);
    close(again);
}

TEST_F(QDiskRenaming, AQlwaRenameWithinItsDirectoryWritesOneSector)
{
    use_winchester(winchester_with_big());
    const uint32_t ch = must_open("big", 0);
    const std::vector<uint8_t> before = image_file();
    ASSERT_EQ(rename(ch, "FLP1_large"), 0);
    const std::vector<uint8_t> after = image_file();
    ASSERT_EQ(after.size(), before.size());
    std::vector<size_t> sectors;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i] && (sectors.empty() || sectors.back() != i / 512)) sectors.push_back(i / 512);
    EXPECT_EQ(sectors, std::vector<size_t>{5 * 4});  // the root's first sector
    const Parsed p = parsed();
    EXPECT_EQ(entry_name(p, 5, 2), "large");
    EXPECT_EQ(p.data(5, 2), payload(4196, 3));
    close(ch);
}

TEST_F(QDiskRenaming, ReadOnlyMediaChannelsAndDirectoriesAreNotRenamed)
{
    use_winchester(winchester_with_big());
    const std::vector<uint8_t> before = image_file();
    uint32_t ch = must_open("big", 1);
    EXPECT_EQ(rename(ch, "WIN1_other"), QERR_RO);
    close(ch);
    ch = must_open("d", 0);  // a directory opened as a file
    EXPECT_EQ(rename(ch, "e"), QERR_BP);
    close(ch);
    ch = must_open("d", 4);
    EXPECT_EQ(rename(ch, "e"), QERR_BP);
    close(ch);
    make_readonly();
    ch = must_open("big", 0);
    EXPECT_EQ(rename(ch, "other"), QERR_RO);
    close(ch);
    EXPECT_EQ(image_file(), before);
}

TEST_F(QDiskRenaming, AQlwaNameThatLeadsIntoADirectoryMovesTheEntryThere)
{
    use_winchester(winchester_with_big());
    const Parsed before = parsed();
    const std::vector<uint8_t> data = before.data(5, 2);
    ASSERT_EQ(data.size(), 4196u);
    EXPECT_EQ(data, payload(4196, 3));
    const uint32_t ch = must_open("big", 0);
    ASSERT_EQ(rename(ch, "FLP1_D_big"), 0);
    Parsed p = parsed();
    EXPECT_EQ(be32(p.dir_entry(5, 2), 0), 0u);  // gone from the root
    EXPECT_EQ(p.root_len(), before.root_len());
    EXPECT_EQ(be32(p.dir_entry(5, 1), 0), 128u);  // d holds one entry
    EXPECT_EQ(entry_name(p, 6, 1), "D_big");
    EXPECT_EQ(be16(p.dir_entry(6, 1), 58), 10u);
    EXPECT_EQ(p.data(6, 1), data);
    EXPECT_EQ(p.free_units(), before.free_units());
    EXPECT_EQ(filenum(ch).dir, 6);
    EXPECT_EQ(filenum(ch).entrynum, 1);
    // The channel goes on reading its file where it is now.
    EXPECT_EQ(io(ch, qdos::kIoFstrg, 0, 100, kDst), 0);
    EXPECT_EQ(got(kDst, 100), std::vector<uint8_t>(data.begin(), data.begin() + 100));
    // And back to the root, into the entry it left free.
    ASSERT_EQ(rename(ch, "top"), 0);
    close(ch);
    p = parsed();
    EXPECT_EQ(entry_name(p, 5, 2), "top");
    EXPECT_EQ(be32(p.dir_entry(6, 1), 0), 0u);
    EXPECT_EQ(p.data(5, 2), data);
    EXPECT_EQ(open("d_big", 0), QERR_NF);
    // A name inside the directory that is taken there.
    const uint32_t made = must_open("d_x", 2);
    close(made);
    const uint32_t top = must_open("top", 0);
    EXPECT_EQ(rename(top, "d_x"), QERR_EX);
    EXPECT_EQ(rename(top, "d"), QERR_EX);
    close(top);
}

}  // namespace
