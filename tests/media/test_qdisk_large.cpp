// QLWA disks of more sectors than a signed 16-bit number holds: the header's word counts
// (groups, free groups, header and map sectors) run up to 0xFFFF and must stay unsigned all
// the way through, from the open to the flush at close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "support/mount_dir.h"
#include "media/medium.h"
#include "media/qdisk_images.h"

namespace {

// A disk like the 40 MB hard-disk images users keep: 4 sectors per group, 20480 groups
// (81920 sectors). Only the first `written` bytes are written out; the rest of the file is
// a hole that reads as zeros, so the test does not write 40 MB.
struct BigDisk {
    qdimg::Winchester w{4, 20480};
    BigDisk()
    {
        const int first = (w.map_sectors + 3) / 4;
        w.add_chain({first});
        w.set_root(first, 64);
    }
    void write(const std::string& path, size_t written) const
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, w.img.data(), written), static_cast<ssize_t>(written));
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(w.img.size())), 0);
        ::close(fd);
    }
};

// Map-sector counts on both sides of 0x8000, all of which fit the medium (at most its
// 81920 sectors): the medium opens, takes a group, flushes, closes and opens again.
TEST(QDiskLarge, MapSectorCountsAtAndAbove0x8000AreCountedUnsigned)
{
    MountDir dir;
    const std::string path = dir.outside() + "big.win";
    for (unsigned ms : {0x51u, 0x7F51u, 0x8000u, 0x8051u, 0xFF51u, 0xFFFFu}) {
        SCOPED_TRACE("map sectors " + std::to_string(ms));
        BigDisk d;
        qdimg::put16(d.w.img, 0x2E, ms);
        d.write(path, 64 * 1024);
        FLP_FCB* f = QFOpenImage(path, false);
        ASSERT_NE(f, nullptr);
        current_medium.fcb = f;
        EXPECT_EQ(f->fatSectors, ms);
        EXPECT_EQ(total_sectors(), 81920);
        const unsigned free_before = load_be16(f->qdh + 0x2C);
        const int g = TakeFreeGroup();
        ASSERT_GT(g, 0);
        uint8_t* p = GetSector(g * 4, FileNum{0, g, 1}, 1);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, kSectorSize);
        PutSector(p);
        EXPECT_EQ(FlushSectors(), 0);
        QFCloseImage(f);
        current_medium.fcb = nullptr;

        f = QFOpenImage(path, false);
        ASSERT_NE(f, nullptr);
        current_medium.fcb = f;
        EXPECT_EQ(load_be16(f->qdh + 0x2C), free_before - 1);
        p = GetSector(g * 4, FileNum{0, g, 1}, 1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0x5A);
        EXPECT_EQ(p[511], 0x5A);
        QFCloseImage(f);
        current_medium.fcb = nullptr;
    }
}

// A count larger than the medium's own sectors cannot be a map: not recognised.
TEST(QDiskLarge, AMapSectorCountBeyondTheMediumIsNotRecognised)
{
    MountDir dir;
    const std::string path = dir.outside() + "small.win";
    qdimg::Winchester w(2, 600);
    w.add_chain({20});
    w.set_root(20, 64);
    for (unsigned ms : {0u, 1201u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
        SCOPED_TRACE("map sectors " + std::to_string(ms));
        std::vector<uint8_t> img = w.img;
        qdimg::put16(img, 0x2E, ms);
        qdimg::write_file(path, img);
        FLP_FCB* f = QFOpenImage(path, false);
        EXPECT_EQ(f, nullptr);
        QFCloseImage(f);
    }
}

}  // namespace
