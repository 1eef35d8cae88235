// The check of a hard disk when it is opened writes nothing: a chain that runs on past its
// file's length is that file's, and free space that disagrees with the files is mended in
// memory and written only with the first change the user makes.
#include <gtest/gtest.h>

#include <string>

#include "e2e/qdisk_check.h"
#include "media/check.h"
#include "media/medium.h"
#include "media/directories.h"
#include "support/mount_dir.h"
#include "media/qdisk_images.h"

namespace {

// 64 groups of 4 sectors: the root (group 2) lists "file", 1000 bytes (one group) whose chain
// 5 -> 9 -> 7 runs two groups past what its length needs.
qdimg::Winchester disk_with_long_chain()
{
    qdimg::Winchester w(4, 64);
    w.add_chain({2});
    w.add_chain({5, 9, 7});
    qdimg::write_directory(w.img, {2}, 4, {qdimg::entry("file", 1000, 0, 5)});
    w.set_root(2, 2 * 64);
    return w;
}

FLP_FCB* open_checked(const std::string& path)
{
    FLP_FCB* f = QFOpenImage(path);
    current_medium.fcb = f;
    return f;
}

void close_medium(FLP_FCB* f)
{
    QFCloseImage(f);
    current_medium.fcb = nullptr;
}

TEST(QDiskCheck, AChainPastItsFilesLengthIsThatFilesAndNothingIsWritten)
{
    MountDir dir;
    const std::string path = dir.outside() + "wa.img";
    const qdimg::Winchester w = disk_with_long_chain();
    qdimg::write_file(path, w.img);
    FLP_FCB* f = open_checked(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CheckMedium(), MediumCheck::sound);
    EXPECT_FALSE(f->repairPending);
    EXPECT_EQ(free_sectors(), (64 - 1 - 1 - 3) * 4);  // header and map, root, the chain
    EXPECT_EQ(chain_length(5), 3);
    EXPECT_EQ(FlushSectors(), 0);
    close_medium(f);
    EXPECT_EQ(MountDir::read(path), std::string(w.img.begin(), w.img.end()));
}

// The free chain lost group 20 (neither free nor any file's): opening, reading and closing
// leave the image as it is; the first write mends it, and says so.
TEST(QDiskCheck, FreeSpaceIsMendedWithTheFirstWriteAndNotBefore)
{
    MountDir dir;
    const std::string path = dir.outside() + "wa.img";
    qdimg::Winchester w = disk_with_long_chain();
    w.used[20] = true;  // lost
    w.relink_free();
    qdimg::write_file(path, w.img);
    const std::string as_made(w.img.begin(), w.img.end());
    ASSERT_FALSE(qdcheck::Image(w.img).check_mended().empty());

    FLP_FCB* f = open_checked(path);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->repairPending);
    EXPECT_EQ(free_sectors(), (64 - 5) * 4);  // group 20 is free again, in memory
    int matched = 0;
    const FileNum file = FileNumber("file", false, &matched);
    ASSERT_NE(GetFileSector(file, file.entrynum, 0), nullptr);
    EXPECT_EQ(FlushSectors(), 0);
    close_medium(f);
    EXPECT_EQ(MountDir::read(path), as_made) << "reading wrote to the image";

    f = open_checked(path);
    ASSERT_NE(f, nullptr);
    uint8_t* s = GetFileSector(file, file.entrynum, 1);
    ASSERT_NE(s, nullptr);
    s[7] ^= 0xFF;
    PutSector(s);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FlushSectors(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("free space rebuilt from the files"), std::string::npos) << said;
    EXPECT_FALSE(f->repairPending);
    close_medium(f);
    const std::string bytes = MountDir::read(path);
    const std::vector<uint8_t> mended(bytes.begin(), bytes.end());
    const qdcheck::Image after(mended);
    const std::vector<std::string> faults = after.check_mended();
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(after.free_sectors(), (64 - 5) * 4);
    EXPECT_EQ(mended[static_cast<size_t>(5 * 4 + 1) * 512 + 7], static_cast<uint8_t>(w.img[(5 * 4 + 1) * 512 + 7] ^ 0xFF));
}

}  // namespace
