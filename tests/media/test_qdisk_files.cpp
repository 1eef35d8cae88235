// Channels of QL-format image drives: creating files on floppies and QLWA disks, the open
// keys, deletion, and what closing a channel and the idle close of the medium leave on the
// image. Everything is checked on the image file as read back from the host.
#include <sys/wait.h>

#include "media/files.h"
#include "media/idle_release.h"
#include "media/qdisk_channels.h"
#include "hw/clock.h"
#include "hw/zx8302.h"

namespace {

using namespace qdchan;

// The QL time at two moments, for dates written in between.
struct Span {
    uint32_t from, to;
    bool holds(uint32_t t) const { return t >= from && t <= to; }
};

TEST_F(QDiskChannel, FloppyCreationWritesTheEntryTakesTheFirstFreeBlockAndIsOnTheImageAtOnce)
{
    use_floppy(make_floppy({}));
    const Parsed before = parsed();
    Span span{ReadQlClock(), 0};
    const uint32_t ch = must_open("new_file", 2);
    span.to = ReadQlClock();
    ASSERT_NE(ch, 0u);
    EXPECT_EQ(position(ch), 64u);
    EXPECT_EQ(end(ch), 64u);
    EXPECT_EQ(filenum(ch).file, 1);
    EXPECT_EQ(filenum(ch).entrynum, 1);
    EXPECT_EQ(medium()->file_count, 1);

    const Parsed p = parsed();  // no close yet: the creation flushed the medium
    EXPECT_EQ(p.root_len(), 128u);
    const std::vector<uint8_t> e = p.dir_entry(0, 1);
    ASSERT_EQ(e.size(), 64u);
    EXPECT_EQ(be32(e, 0), 64u);
    EXPECT_EQ(be16(e, 14), 8u);
    EXPECT_EQ(text(e, 16, 8), "new_file");
    EXPECT_TRUE(span.holds(be32(e, 52))) << be32(e, 52);
    EXPECT_EQ(be32(e, 60), be32(e, 52));
    EXPECT_EQ(peek_l(ch + chan::kWriteDate), be32(e, 52));
    // Blocks 0 (map) and 1 (directory) are taken: the file starts in block 2, whose header
    // area is cleared of what the block held before.
    EXPECT_EQ(p.units(1), std::vector<int>{2});
    EXPECT_EQ(p.free_units(), before.free_units() - 3);
    const std::vector<uint8_t> s = p.stream(1);
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(s[64], kUnused);  // the data area is not touched
}

// With 3 sectors per block a block holds 24 entries: the directory (its own first entry
// counted) takes another block exactly when the entries of its last block are used up.
TEST_F(QDiskChannel, AFloppyDirectoryGrowsByABlockOnlyWhenItsLastBlockIsFull)
{
    use_floppy(make_floppy({}));
    const unsigned free0 = parsed().free_units();
    for (int k = 1; k <= 50; ++k) {
        const std::string name = "f" + std::to_string(k);
        uint32_t ch = 0;
        ASSERT_EQ(open(name, 2, &ch), 0) << name;
        close(ch);
        const Parsed p = parsed();
        const unsigned entries = static_cast<unsigned>(k) + 1;
        const size_t dir_blocks = (entries + 23) / 24;
        EXPECT_EQ(p.units(0).size(), dir_blocks) << entries << " entries";
        EXPECT_EQ(p.root_len(), entries * 64) << entries;
        EXPECT_EQ(p.free_units(), free0 - 3 * (static_cast<unsigned>(k) + static_cast<unsigned>(dir_blocks) - 1)) << k;
        const std::vector<uint8_t> e = p.dir_entry(0, k);
        ASSERT_EQ(e.size(), 64u) << k;
        EXPECT_EQ(text(e, 16, be16(e, 14)), name);
        EXPECT_EQ(p.units(k).size(), 1u) << name;
    }
}

// A directory whose last block is full needs a new block for the entry and another for the
// new file; with one block left there is room for neither, and nothing is taken.
TEST_F(QDiskChannel, AFullFloppyDirectoryWithOneFreeBlockLeftTakesNoNewFile)
{
    FloppyContents c;
    for (int k = 1; k <= 23; ++k) c.entries.push_back(entry("f" + std::to_string(k), 64));
    qdimg::Floppy fl = make_floppy(c);
    for (int b = 2; b < 1440 / 3 - 1; ++b) fl.set_map(b, 0xF80, b);
    fl.recount_free();
    use_floppy(fl);
    const Parsed before = parsed();
    ASSERT_EQ(before.free_units(), 3u);
    EXPECT_EQ(open("new", 2), QERR_DF);
    const Parsed after = parsed();
    EXPECT_EQ(after.free_units(), 3u);
    EXPECT_EQ(after.root_len(), 24u * 64);
    EXPECT_EQ(after.units(0), before.units(0));
    // The map itself: every entry as it was (the header's update count may move on).
    EXPECT_TRUE(std::equal(before.L.begin() + 0x60, before.L.begin() + 3 * 512, after.L.begin() + 0x60));
}

TEST_F(QDiskChannel, AFreedFloppyEntryAndItsBlockAreTakenAgain)
{
    use_floppy(make_floppy({}));
    for (const char* n : {"a", "b", "c"}) close(must_open(n, 2));
    EXPECT_EQ(parsed().units(2), std::vector<int>{3});
    ASSERT_EQ(remove("b"), 0);
    const uint32_t ch = must_open("newer", 2);
    EXPECT_EQ(filenum(ch).entrynum, 2);
    close(ch);
    const Parsed p = parsed();
    EXPECT_EQ(p.root_len(), 4u * 64);
    EXPECT_EQ(text(p.dir_entry(0, 2), 16, 5), "newer");
    EXPECT_EQ(p.units(2), std::vector<int>{3});
    EXPECT_EQ(text(p.dir_entry(0, 3), 16, 1), "c");
}

// big on the QLWA disk: 10 bytes short of its three groups.
constexpr uint32_t kBigData = 3 * 2048 - 10;

TEST_F(QDiskChannel, QlwaCreationInTheRootAndInsideASubdirectory)
{
    use_winchester(make_winchester(kBigData));
    const Parsed before = parsed();
    EXPECT_EQ(before.free_units(), 294u);
    const int head = static_cast<int>(be16(before.L, 0x32));

    const uint32_t top = must_open("top", 2);
    EXPECT_EQ(filenum(top).dir, 5);
    EXPECT_EQ(filenum(top).entrynum, 3);
    EXPECT_EQ(filenum(top).file, head);
    Parsed p = parsed();
    EXPECT_EQ(p.root_len(), 4u * 64);
    EXPECT_EQ(p.free_units(), 293u);
    std::vector<uint8_t> e = p.dir_entry(5, 3);
    EXPECT_EQ(text(e, 16, be16(e, 14)), "top");
    EXPECT_EQ(be32(e, 0), 64u);
    EXPECT_EQ(be16(e, 58), static_cast<unsigned>(head));
    EXPECT_EQ(p.units(head), std::vector<int>{head});  // a chain of its own
    EXPECT_NE(static_cast<int>(be16(p.L, 0x32)), head);

    const uint32_t sub = must_open("d_new", 2);
    EXPECT_EQ(filenum(sub).dir, 6);
    EXPECT_EQ(filenum(sub).entrynum, 1);
    const int group = filenum(sub).file;
    close(sub);
    close(top);
    p = parsed();
    EXPECT_EQ(p.root_len(), 4u * 64);        // the root did not get the entry
    EXPECT_EQ(be32(p.dir_entry(5, 1), 0), 128u);  // d did
    e = p.dir_entry(6, 1);
    EXPECT_EQ(text(e, 16, be16(e, 14)), "d_new");
    EXPECT_EQ(be16(e, 58), static_cast<unsigned>(group));
    EXPECT_EQ(p.free_units(), 292u);

    // Found there afterwards, and only there.
    const uint32_t again = must_open("D_NEW", 0);
    EXPECT_EQ(filenum(again).dir, 6);
    EXPECT_EQ(filenum(again).file, group);
    EXPECT_EQ(open("new", 0), QERR_NF);
}

// 4 sectors per group hold 32 entries: the root takes its second group with its 33rd entry.
TEST_F(QDiskChannel, AQlwaRootGrowsByAGroupOnlyWhenItsLastGroupIsFull)
{
    use_winchester(make_winchester(kBigData));
    for (int k = 1; k <= 31; ++k) {
        uint32_t ch = 0;
        ASSERT_EQ(open("r" + std::to_string(k), 2, &ch), 0) << k;
        close(ch);
        const Parsed p = parsed();
        const unsigned entries = 3 + static_cast<unsigned>(k);
        const size_t groups = (entries + 31) / 32;
        EXPECT_EQ(p.root_len(), entries * 64);
        EXPECT_EQ(p.units(5).size(), groups) << entries << " entries";
        EXPECT_EQ(p.free_units(), 294u - static_cast<unsigned>(k) - static_cast<unsigned>(groups - 1)) << k;
    }
    const Parsed p = parsed();
    const std::vector<uint8_t> e = p.dir_entry(5, 33);
    EXPECT_EQ(text(e, 16, be16(e, 14)), "r31");
}

// A floppy with the file "one" of three blocks and dates 0x11111111 / 0x22222222.
qdimg::Floppy floppy_with_one()
{
    std::vector<uint8_t> one = entry("one", 3 * 1536 - 1);
    qdimg::put32(one, 52, 0x11111111);
    qdimg::put32(one, 60, 0x22222222);
    return make_floppy({{one}, {{3, 4, 5}}});
}

TEST_F(QDiskChannel, OpenKeysOnExistingAndMissingNames)
{
    use_floppy(floppy_with_one());
    struct Case { const char* name; int key; int result; } cases[] = {
        {"one", 2, QERR_EX}, {"none", 0, QERR_NF}, {"none", 1, QERR_NF}, {"none", 4 + 1, QERR_BP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.name, c.key), c.result) << c.name << " key " << c.key;
        // A failed open leaves no channel behind.
        EXPECT_EQ(drives[kDev].OpenFiles[0], 0);
        EXPECT_EQ(drives[kDev].FileList[0], 0u);
    }
    // Each failed open let the medium go at once.
    EXPECT_EQ(medium(), nullptr);
    EXPECT_EQ(parsed().root_len(), 128u);  // nothing was created

    // Shared reading only: two key-1 channels, then nothing exclusive until both are gone.
    const uint32_t r1 = must_open("one", 1), r2 = must_open("ONE", 1);
    EXPECT_EQ(end(r2), 3u * 1536 - 1);
    for (int key : {0, 3}) EXPECT_EQ(open("one", key), QERR_IU) << key;
    EXPECT_EQ(remove("one"), QERR_IU);
    close(r1);
    EXPECT_EQ(open("one", 0), QERR_IU);
    close(r2);
    const uint32_t w = must_open("one", 0);
    EXPECT_EQ(open("one", 1), QERR_IU);
    EXPECT_EQ(medium()->file_count, 1);
    close(w);
}

TEST_F(QDiskChannel, KeyThreeEmptiesAFileToItsFirstBlockAndCreatesAMissingOne)
{
    use_floppy(floppy_with_one());
    const unsigned free0 = parsed().free_units();
    const uint32_t ch = must_open("one", 3);
    EXPECT_EQ(end(ch), 64u);
    close(ch);
    Parsed p = parsed();
    EXPECT_EQ(be32(p.dir_entry(0, 1), 0), 64u);
    EXPECT_EQ(text(p.dir_entry(0, 1), 16, 3), "one");
    EXPECT_EQ(p.units(1), std::vector<int>{3});
    EXPECT_EQ(p.free_units(), free0 + 6);

    close(must_open("two", 3));
    p = parsed();
    EXPECT_EQ(be32(p.dir_entry(0, 2), 0), 64u);
    EXPECT_EQ(p.units(2).size(), 1u);
}

// A directory opened as an old file reads as a directory channel does and takes no write
// that would overwrite its entries.
TEST_F(QDiskChannel, AQlwaDirectoryOpenedAsAFileTakesNoWrites)
{
    use_winchester(make_winchester(kBigData));
    const std::vector<uint8_t> before = image_file();
    uint32_t ch = 0;
    ASSERT_EQ(open("d", 0, &ch), 0);
    put(kSrc, std::vector<uint8_t>(64, 'A'));
    EXPECT_EQ(io(ch, qdos::kIoSstrg, 0, 64, kSrc), QERR_RO);
    EXPECT_EQ(io(ch, qdos::kFsSave, 0, 64, kSrc), QERR_RO);
    EXPECT_EQ(io(ch, qdos::kFsTrunc), QERR_RO);
    close(ch);
    EXPECT_EQ(image_file(), before);
}

TEST_F(QDiskChannel, KeyThreeOnAQlwaDirectoryIsRefusedAsInUse)
{
    use_winchester(make_winchester(kBigData));
    const std::vector<uint8_t> before = image_file();
    EXPECT_EQ(open("d", 3), QERR_IU);
    EXPECT_EQ(drives[kDev].OpenFiles[0], 0);
    EXPECT_EQ(image_file(), before);
}

// Deleting gives back every block or group the file had: the free count returns to what it
// was before the file was made.
TEST_F(QDiskChannel, DeletionGivesBackEveryBlockOrGroup)
{
    struct Case { bool wa; const char* name; size_t units; } cases[] = {
        {false, "tmp", 4},    // 5064 bytes in blocks of 1536
        {true, "d_tmp", 3},   // in groups of 2048
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFCloseImage(drives[kDev].flpp[0]);  // the previous case's medium
        drives[kDev].flpp[0] = nullptr;
        if (c.wa) use_winchester(make_winchester(kBigData));
        else use_floppy(make_floppy({}));
        const unsigned free0 = parsed().free_units();
        const uint32_t ch = must_open(c.name, 2);
        ASSERT_NE(ch, 0u);
        put(kSrc, payload(5000, 1));
        ASSERT_EQ(io(ch, qdos::kFsSave, 0, 5000, kSrc), 0);
        const FileNum fn = filenum(ch);
        EXPECT_EQ(remove(c.name), QERR_IU);  // still open
        close(ch);
        Parsed p = parsed();
        ASSERT_EQ(p.units(fn.file).size(), c.units);
        EXPECT_EQ(p.free_units(), free0 - (c.wa ? c.units : 3 * c.units));

        const long t0 = static_cast<long>(std::time(nullptr));
        medium()->lastclose = -1;
        EXPECT_EQ(remove(c.name), 0);
        EXPECT_GE(medium()->lastclose, t0);
        EXPECT_EQ(drives[kDev].OpenFiles[0], 0);
        p = parsed();
        EXPECT_EQ(p.free_units(), free0);
        EXPECT_EQ(p.dir_entry(fn.dir, fn.entrynum), std::vector<uint8_t>(64, 0));
        if (!c.wa) EXPECT_TRUE(p.units(fn.file).empty());
        else EXPECT_EQ(static_cast<int>(be16(p.L, 0x32)), fn.file);  // at the head of the free chain
        EXPECT_EQ(remove(c.name), QERR_NF);
    }
}

// A directory that holds a file is in use; emptied, it is deleted and its group freed.
TEST_F(QDiskChannel, ADirectoryIsDeletedOnlyWhenEmpty)
{
    use_winchester(make_winchester(kBigData));
    const unsigned free0 = parsed().free_units();
    uint32_t ch = must_open("d_inner", 2);
    close(ch);
    const std::vector<uint8_t> before = image_file();
    EXPECT_EQ(remove("d"), QERR_IU);
    EXPECT_EQ(remove("nothing"), QERR_NF);
    EXPECT_EQ(image_file(), before);
    EXPECT_EQ(remove("d_inner"), 0);
    EXPECT_EQ(remove("d"), 0);
    const Parsed p = parsed();
    EXPECT_EQ(p.dir_entry(5, 1), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(p.free_units(), free0 + 1);
    EXPECT_EQ(remove("d"), QERR_NF);
}

TEST_F(QDiskChannel, CloseStampsTheUpdateDateOnlyWhenTheChannelWrote)
{
    use_floppy(floppy_with_one());
    // Read and dated by hand, never written: the date set stays.
    uint32_t ch = must_open("one", 0);
    ASSERT_EQ(io(ch, qdos::kIoFbyte), 0);
    ASSERT_EQ(io(ch, qdos::kFsDate, 777, 0), 0);
    EXPECT_EQ(static_cast<int32_t>(peek_l(ch + chan::kWriteDate)), -1);
    close(ch);
    EXPECT_EQ(be32(parsed().dir_entry(0, 1), 52), 777u);

    // Written: the date of the write wins over a date set afterwards and over the time of
    // the close (the clock is moved on a day in between).
    ch = must_open("one", 0);
    Span span{ReadQlClock(), 0};
    ASSERT_EQ(io(ch, qdos::kIoSbyte, 'x'), 0);
    span.to = ReadQlClock();
    const uint32_t written = peek_l(ch + chan::kWriteDate);
    EXPECT_TRUE(span.holds(written));
    ASSERT_EQ(io(ch, qdos::kFsDate, 5, 0), 0);
    zx8302.clock_ahead += 86400;
    const long t0 = static_cast<long>(std::time(nullptr));
    close(ch);
    const std::vector<uint8_t> e = parsed().dir_entry(0, 1);
    EXPECT_EQ(be32(e, 52), written);
    EXPECT_EQ(be32(e, 60), 0x22222222u);  // the backup date is not the close's business
    EXPECT_GE(medium()->lastclose, t0);
    EXPECT_EQ(medium()->file_count, 0);

    // Shared channels never write, so they never stamp (the clock is still a day ahead).
    ch = must_open("one", 1);
    close(ch);
    EXPECT_EQ(be32(parsed().dir_entry(0, 1), 52), written);
}

// Whether the image's first 1024 bytes are locked against another process. Asked from a
// child: in this process any close of a descriptor of the image would drop the lock.
bool locked(const std::string& path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct flock lk {};
        lk.l_type = F_RDLCK;
        lk.l_whence = SEEK_SET;
        lk.l_len = 1024;
        if (fd < 0 || ::fcntl(fd, F_GETLK, &lk) != 0) ::_exit(2);
        ::_exit(lk.l_type != F_UNLCK ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return false;
    EXPECT_NE(WEXITSTATUS(status), 2) << "the lock could not be asked for";
    return WEXITSTATUS(status) == 1;
}

TEST_F(QDiskChannel, TheIdleCloseLetsGoOfTheMediumAndTheNextOpenLoadsItAfresh)
{
    use_floppy(floppy_with_one());
    uint32_t ch = must_open("one", 0);
    put(kSrc, payload(2000, 9));
    ASSERT_EQ(io(ch, qdos::kFsSave, 0, 2000, kSrc), 0);
    EXPECT_EQ(medium()->lastclose, -1);
    EXPECT_TRUE(locked(path));
    const long t0 = static_cast<long>(std::time(nullptr));
    close(ch);
    ASSERT_NE(medium(), nullptr);
    EXPECT_GE(medium()->lastclose, t0);
    TestCloseDevs();
    EXPECT_NE(medium(), nullptr);  // closed only a moment ago

    medium()->lastclose = static_cast<long>(std::time(nullptr)) - 2;
    TestCloseDevs();
    ASSERT_NE(medium(), nullptr);
    EXPECT_TRUE(locked(path));
    medium()->lastclose = static_cast<long>(std::time(nullptr)) - 4;
    TestCloseDevs();
    EXPECT_EQ(medium(), nullptr);
    EXPECT_FALSE(locked(path));
    const Parsed p = parsed();
    const std::vector<uint8_t> data = p.data(0, 1);
    ASSERT_GE(data.size(), 2000u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 2000), payload(2000, 9));

    // Another program renames the file meanwhile; the next open sees the medium as it is now.
    std::vector<uint8_t> img = image_file();
    const size_t at = static_cast<size_t>(floppy_layout.physical(3)) * 512 + 64 + 16;  // entry 1's name
    ASSERT_EQ(text(img, at, 3), "one");
    img[at] = 'p';
    qdimg::write_file(path, img);
    EXPECT_EQ(open("one", 0), QERR_NF);
    EXPECT_EQ(medium(), nullptr);  // the failed open let it go at once
    EXPECT_FALSE(locked(path));
    ch = must_open("pne", 0);
    ASSERT_NE(medium(), nullptr);
    EXPECT_EQ(medium()->lastclose, -1);
    EXPECT_EQ(end(ch), 3u * 1536 - 1);
}

// One image on two drives would have two maps written over each other. The second drive is
// refused while the first has the image, and the first keeps its lock.
TEST_F(QDiskChannel, AnImageOpenOnOneDriveIsRefusedOnAnother)
{
    use_floppy(floppy_with_one());
    drives[kDev].Present[1] = 1;
    drives[kDev].Where[1] = kDriveQLImage;
    drives[kDev].mountPoints[1] = path.data();
    const uint32_t ch = must_open("one", 0);
    constexpr uint32_t kOther = 0x38000;
    std::memset(mem() + kOther, 0, 0xA0);
    poke_l(kOther + chan::kDevIndex, kDev);
    poke_w(kOther + chan::kDrive, 1);
    EXPECT_EQ(QFOpenDisk(kOther), nullptr);
    EXPECT_EQ(drives[kDev].flpp[1], nullptr);
    EXPECT_TRUE(locked(path));
    close(ch);
}

// Damaged entries found by the randomised test. A length out of all reason opens: the end is
// the entry's length taken modulo 2^32 (the data length plus the header area), and a read
// gives what the file's blocks hold.
TEST_F(QDiskChannel, AnEntryOfAHugeLengthOpensAndReadsWhatItsBlocksHold)
{
    struct Case { uint32_t len, end; } cases[] = {{0x80000000u, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {10, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        QFCloseImage(medium());
        drives[kDev].flpp[0] = nullptr;
        use_floppy(make_floppy({{entry("huge", c.len)}, {{2}}}));
        const uint32_t ch = must_open("huge", 0);
        ASSERT_NE(ch, 0u);
        EXPECT_EQ(end(ch), c.end);
        const int32_t d0 = io(ch, qdos::kFsLoad, 0, 4000, kDst);
        if (c.end > 64) {
            EXPECT_EQ(d0, 0);
            EXPECT_EQ(cpu.areg(1), kDst + 1536 - 64);  // the one block, less the header area
        } else {
            EXPECT_EQ(d0, QERR_EF);
        }
        close(ch);
    }
}

// The chain of a drive's channels runs through their blocks in QL memory. A program that
// bends it into a loop must not make an open or a close go round it for ever.
TEST_F(QDiskChannel, AChannelChainBentIntoALoopHangsNothing)
{
    use_floppy(make_floppy({}));
    close(must_open("d", 2));
    const uint32_t a = must_open("a", 2);
    const uint32_t b = must_open("b", 2);
    poke_l(a + chan::kLink, b);  // b was linked in front of a: b -> a -> b -> ...
    const uint32_t d = must_open("d", 0);  // looks for d among every open channel
    EXPECT_EQ(open("a", 0), QERR_IU);
    close(a);
    close(d);
    close(b);
    EXPECT_EQ(drives[kDev].OpenFiles[0], 0);
    EXPECT_EQ(drives[kDev].fcbList[0], nullptr);
}

}  // namespace
