// New, empty media: each kind opens as a sound medium with everything but its header, map
// and directory free, takes a file and gives its room back, and the independent checker
// finds nothing wrong with it.
#include <gtest/gtest.h>

#include <string>

#include "e2e/qdisk_check.h"
#include "media/check.h"
#include "media/format.h"
#include "media/directories.h"
#include "support/mount_dir.h"
#include "media/medium.h"
#include "media/qdisk_images.h"

namespace {

struct Case {
    NewMedium kind;
    uint32_t sectors;
    int total, free;      // sectors as the medium layer counts them
    const char* label;    // the name as FS.XINF gives it
};

TEST(QDiskFormat, EmptyMediaOfEachKindAreSoundAndTakeFiles)
{
    const Case cases[] = {
        {NewMedium::ql5a, 0, 1440, (480 - 2) * 3, "EMPTY"},
        {NewMedium::ql5b, 0, 2880, (960 - 5) * 3, "EMPTY"},
        {NewMedium::qlwa, 81920, 81920, (20480 - 22) * 4, "EMPTY"},
        {NewMedium::qlwa, 600000, 600000, (37500 - 11) * 16, "EMPTY"},  // 16 sectors a group
    };
    MountDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        const std::vector<uint8_t> img = make_empty_medium(c.kind, "EMPTY", c.sectors);
        ASSERT_FALSE(img.empty());
        const qdcheck::Image checked(img);
        EXPECT_TRUE(checked.check().empty()) << checked.check().front();
        const std::string path = dir.outside() + "new.img";
        qdimg::write_file(path, img);
        FLP_FCB* f = QFOpenImage(path);
        ASSERT_NE(f, nullptr);
        current_medium.fcb = f;
        EXPECT_EQ(CheckMedium(), MediumCheck::sound);
        EXPECT_EQ(total_sectors(), c.total);
        EXPECT_EQ(medium_label(), c.label);
        EXPECT_EQ(root_flen(), 64u);
        const int free_before = free_sectors();
        EXPECT_EQ(free_before, c.free);
        // A file of one unit, then its room back.
        FileNum fn{root_number(), 0, 1};
        if (c.kind == NewMedium::qlwa) {
            fn.file = TakeFreeGroup();
            ASSERT_GT(fn.file, 0);
            EXPECT_EQ(ReleaseChain(fn.file), 0);
        } else {
            fn.file = 1;
            ASSERT_NE(GetFreeBlock(fn, 1, 0), nullptr);
            EXPECT_EQ(free_sectors(), free_before - sectors_per_block());
            EXPECT_EQ(KillFileTail(fn, 1, 0), 0);
        }
        EXPECT_EQ(free_sectors(), free_before);
        QFCloseImage(f);
        current_medium.fcb = nullptr;
    }
}

TEST(QDiskFormat, HardDisksTooSmallOrTooLargeAreNotMade)
{
    for (uint32_t sectors : {0u, 63u, 65535u * 64 + 1, 0xFFFFFFFFu})
        EXPECT_TRUE(make_empty_medium(NewMedium::qlwa, "X", sectors).empty()) << sectors;
}

}  // namespace
