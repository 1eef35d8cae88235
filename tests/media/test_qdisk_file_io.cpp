// Input and output on channels of QL-format image drives: writing files across blocks and
// groups and reading them back, truncation, a full medium, the header, dates and versions,
// positioning, what the medium tells about itself, and the operations a channel that may not
// write is refused.
#include "media/directories.h"
#include "media/qdisk_channels.h"
#include "hw/clock.h"

namespace {

using namespace qdchan;

// Floppy: the directory and the file "scat" (file 1) whose blocks 0..3 lie in blocks 300, 4,
// 100 and 2 of the medium, filled with the generator's pattern.
qdimg::Floppy scattered_floppy()
{
    std::vector<uint8_t> e = entry("scat", 4 * 1536 - 100);
    qdimg::put16(e, 56, 7);  // version
    return make_floppy({{e}, {{300, 4, 100, 2}}});
}
constexpr uint32_t kScatLen = 4 * 1536 - 100;

// QLWA: 300 groups of 4 sectors; root in group 5 with the directory d (group 6) and the
// file big (groups 10, 11, 12); the medium is named "HARD" (length word 4).
qdimg::Winchester small_winchester(int per_group = 4, int groups = 300)
{
    qdimg::Winchester w(per_group, groups);
    std::fill(w.img.begin() + w.map_sectors * 512, w.img.end(), kUnused);
    qdimg::put16(w.img, 0x04, 4);
    w.add_chain({5});
    w.add_chain({6});
    w.add_chain({10, 11, 12});
    const uint32_t unit = static_cast<uint32_t>(per_group) * 512;
    qdimg::write_directory(w.img, {5}, per_group, {entry("d", 64, 0xFF, 6), entry("big", 3 * unit - 10, 0, 10)});
    qdimg::write_directory(w.img, {6}, per_group, {});
    w.set_root(5, 3 * 64);
    return w;
}

// Bytes k of a generated file's data: its header area is the first 64 bytes of the pattern.
uint8_t generated(int file, uint32_t k) { return qdimg::pattern(file, static_cast<int>((k + 64) / 512), static_cast<int>((k + 64) % 512)); }

// A file grown by IO.SSTRG, IO.SBYTE and FS.SAVE over many blocks or groups, read back by
// IO.FSTRG and FS.LOAD through the channel and from the image file.
TEST_F(QDiskChannel, WritingAcrossBlocksAndGroupsReadsBackByteExact)
{
    struct Case { bool wa; const char* name; size_t units; } cases[] = {
        {false, "data", 14},   // 20065 bytes in blocks of 1536
        {true, "d_data", 10},  // in groups of 2048
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFCloseImage(medium());
        drives[kDev].flpp[0] = nullptr;
        if (c.wa) use_winchester(small_winchester());
        else use_floppy(make_floppy({}));
        const std::vector<uint8_t> data = payload(20001, c.wa ? 3 : 4);
        put(kSrc, data);
        const uint32_t ch = must_open(c.name, 2);
        ASSERT_NE(ch, 0u);
        EXPECT_EQ(io(ch, qdos::kIoSstrg, 0, 1000, kSrc), 0);
        EXPECT_EQ(cpu.reg[1], 1000);
        EXPECT_EQ(cpu.areg(1), kSrc + 1000);
        EXPECT_EQ(io(ch, qdos::kIoSbyte, 0x7700 | data[1000]), 0);
        EXPECT_EQ(io(ch, qdos::kFsSave, 0x5555, 19000, kSrc + 1001), 0);
        EXPECT_EQ(cpu.areg(1), kSrc + 20001);
        EXPECT_EQ(position(ch), 64u + 20001);
        EXPECT_EQ(end(ch), 64u + 20001);

        EXPECT_EQ(io(ch, qdos::kFsPosab, 0), 0);
        std::memset(mem() + kDst, 0, 21000);
        EXPECT_EQ(io(ch, qdos::kIoFstrg, 0, 3000, kDst), 0);
        EXPECT_EQ(cpu.reg[1], 3000);
        EXPECT_EQ(cpu.areg(1), kDst + 3000);
        EXPECT_EQ(io(ch, qdos::kFsLoad, 0x1234, 17001, kDst + 3000), 0);
        EXPECT_EQ(cpu.reg[1], 0x1234);  // FS.LOAD leaves D1 alone
        EXPECT_EQ(cpu.areg(1), kDst + 20001);
        EXPECT_EQ(got(kDst, 20001), data);
        EXPECT_EQ(io(ch, qdos::kIoFstrg, 0, 10, kDst), QERR_EF);
        EXPECT_EQ(cpu.reg[1], 0);
        EXPECT_EQ(io(ch, qdos::kIoPend), QERR_EF);
        const FileNum fn = filenum(ch);
        close(ch);

        const Parsed p = parsed();
        EXPECT_EQ(p.units(fn.file).size(), c.units);
        EXPECT_EQ(be32(p.dir_entry(fn.dir, fn.entrynum), 0), 64u + 20001);
        EXPECT_EQ(p.data(fn.dir, fn.entrynum), data);
    }
}

TEST_F(QDiskChannel, LineReads)
{
    use_floppy(make_floppy({}));
    const uint32_t ch = must_open("lines", 2);
    const std::string t = "ab\ncd";
    put(kSrc, std::vector<uint8_t>(t.begin(), t.end()));
    ASSERT_EQ(io(ch, qdos::kIoSstrg, 0, static_cast<int32_t>(t.size()), kSrc), 0);
    ASSERT_EQ(io(ch, qdos::kFsPosab, 0), 0);
    EXPECT_EQ(io(ch, qdos::kIoPend), 0);
    struct Case { int32_t room; int d0; std::string line; } cases[] = {
        {10, 0, "ab\n"},       // a newline ends the line
        {1, QERR_BO, "c"},     // the room runs out first
        {10, QERR_EF, "d"},    // the end of the file comes first
        {10, QERR_EF, ""},
    };
    for (const Case& c : cases) {
        std::memset(mem() + kDst, 0, 16);
        EXPECT_EQ(io(ch, qdos::kIoFline, 0, c.room, kDst), c.d0) << c.line;
        EXPECT_EQ(static_cast<size_t>(cpu.reg[1]), c.line.size()) << c.line;
        EXPECT_EQ(cpu.areg(1), kDst + c.line.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem() + kDst), c.line.size()), c.line);
    }
    EXPECT_EQ(io(ch, qdos::kIoPend), QERR_EF);
}

// A block read into the ROM and I/O area passes over the bytes that would land there, and
// one running into the top of RAM stops there.
TEST_F(QDiskChannel, BlockReadsSkipTheRomAreaAndStopAtTheTopOfRam)
{
    use_floppy(scattered_floppy());
    const uint32_t ch = must_open("scat", 1);
    std::memset(mem() + kRamStart - 16, 0x99, 48);
    EXPECT_EQ(io(ch, qdos::kIoFstrg, 0, 32, kRamStart - 16), 0);
    EXPECT_EQ(cpu.reg[1], 32);
    EXPECT_EQ(cpu.areg(1), kRamStart + 16);
    EXPECT_EQ(position(ch), 64u + 32);
    EXPECT_EQ(got(kRamStart - 16, 16), std::vector<uint8_t>(16, 0x99));
    for (uint32_t k = 16; k < 32; ++k) EXPECT_EQ(peek_b(kRamStart - 16 + k), generated(1, k)) << k;
    EXPECT_EQ(peek_b(kRamStart + 16), 0x99);

    const uint32_t top = static_cast<uint32_t>(bus.ram_top);
    std::memset(mem() + top, 0x99, 32);
    EXPECT_EQ(io(ch, qdos::kFsLoad, 0, 32, top - 8), 0);
    EXPECT_EQ(cpu.areg(1), top);
    EXPECT_EQ(position(ch), 64u + 40);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(peek_b(top - 8 + k), generated(1, 32 + k)) << k;
    EXPECT_EQ(got(top, 32), std::vector<uint8_t>(32, 0x99));
}

TEST_F(QDiskChannel, FloppyTruncationTo1000BytesKeepsOnlyBlockZeroWhereverItLies)
{
    use_floppy(scattered_floppy());
    const unsigned free0 = parsed().free_units();
    const uint32_t ch = must_open("scat", 0);
    EXPECT_EQ(io(ch, qdos::kFsPosab, 1000), 0);
    EXPECT_EQ(io(ch, qdos::kFsTrunc), 0);
    EXPECT_EQ(end(ch), 1064u);
    EXPECT_EQ(io(ch, qdos::kIoFbyte), QERR_EF);
    EXPECT_EQ(io(ch, qdos::kFsPosab, 0), 0);
    EXPECT_EQ(io(ch, qdos::kIoFstrg, 0, 2000, kDst), 0);
    EXPECT_EQ(cpu.reg[1], 1000);
    close(ch);
    const Parsed p = parsed();
    EXPECT_EQ(p.units(1), std::vector<int>{300});
    EXPECT_EQ(p.free_units(), free0 + 9);
    for (int b : {4, 100, 2}) EXPECT_EQ(p.L[0x60 + 3 * b], 0xFD) << b;
    const std::vector<uint8_t> d = p.data(0, 1);
    ASSERT_EQ(d.size(), 1000u);
    for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(d[k], generated(1, k)) << k;
}

TEST_F(QDiskChannel, QlwaTruncationToNothingKeepsTheFirstGroup)
{
    use_winchester(small_winchester());
    const unsigned free0 = parsed().free_units();
    const uint32_t ch = must_open("big", 0);
    EXPECT_EQ(io(ch, qdos::kFsTrunc), 0);  // at position 64: no data left
    EXPECT_EQ(end(ch), 64u);
    close(ch);
    const Parsed p = parsed();
    EXPECT_EQ(p.units(10), std::vector<int>{10});
    EXPECT_EQ(p.free_units(), free0 + 2);
    EXPECT_EQ(be32(p.dir_entry(5, 2), 0), 64u);
    EXPECT_EQ(be16(p.L, 0x32), 11u);  // the freed groups head the free chain
}

// Filling the medium: what fits is written, then every further allocation gives drive full
// and leaves the map and free count as they were.
TEST_F(QDiskChannel, AllocationOnAFullMediumGivesDriveFullAndLeavesTheMapAlone)
{
    struct Case { bool wa; uint32_t capacity; } cases[] = {
        {false, 478 * 1536},  // all 478 free blocks, the new file's first among them
        {true, 62 * 512},     // 64 groups of one sector: the map and the root take two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wa ? "QLWA" : "floppy");
        QFCloseImage(medium());
        drives[kDev].flpp[0] = nullptr;
        if (c.wa) {
            qdimg::Winchester w(1, 64);
            w.add_chain({1});
            qdimg::write_directory(w.img, {1}, 1, {});
            w.set_root(1, 64);
            use_winchester(w);
        } else {
            use_floppy(make_floppy({}));
        }
        const uint32_t ch = must_open("fill", 2);
        ASSERT_NE(ch, 0u);
        const uint32_t cap = c.capacity;
        put(kSrc, payload(cap, 5));
        // The save fills the medium and is told that not all of it went.
        EXPECT_EQ(io(ch, qdos::kFsSave, 0, static_cast<int32_t>(cap + 5000), kSrc), QERR_DF);
        EXPECT_EQ(end(ch), cap);
        EXPECT_EQ(position(ch), cap);
        const FLP_FCB* f = medium();
        EXPECT_EQ(load_be16(f->qdh + (c.wa ? 0x2C : 0x14)), 0u);
        const std::vector<uint8_t> before(f->qdh + 0x14, f->qdh + f->fatSectors * 512);
        EXPECT_EQ(io(ch, qdos::kIoSbyte, 'z'), QERR_DF);
        EXPECT_EQ(io(ch, qdos::kIoSstrg, 0, 10, kSrc), QERR_DF);
        EXPECT_EQ(cpu.reg[1], 0);
        EXPECT_EQ(io(ch, qdos::kFsSave, 0, 10, kSrc), QERR_DF);
        EXPECT_EQ(open("more", 2), QERR_DF);
        EXPECT_EQ(std::vector<uint8_t>(f->qdh + 0x14, f->qdh + f->fatSectors * 512), before);
        EXPECT_EQ(end(ch), cap);
        const FileNum fn = filenum(ch);
        close(ch);
        const Parsed p = parsed();
        EXPECT_EQ(p.free_units(), 0u);
        EXPECT_EQ(p.map(), std::vector<uint8_t>(before.begin() + (c.wa ? 0x2C : 0x4C), before.begin() + (c.wa ? 0x2C : 0x4C) + static_cast<long>(p.map().size())));
        EXPECT_EQ(p.data(fn.dir, fn.entrynum), payload(cap - 64, 5)) << "the first bytes of the payload fill the file";
    }
}

TEST_F(QDiskChannel, HeaderSetAndRead)
{
    use_floppy(scattered_floppy());
    const uint32_t ch = must_open("scat", 0);
    const uint8_t set[14] = {0xAA, 0xAA, 0xAA, 0xAA, 0, 1, 0, 0, 0x10, 0, 0, 0, 0x02, 0};
    std::memcpy(mem() + kBuf, set, sizeof set);
    EXPECT_EQ(io(ch, qdos::kFsHeads, 0x70000), 0);
    EXPECT_EQ(cpu.reg[1], 0x7000E);  // D1.W = 14
    EXPECT_EQ(cpu.areg(1), kBuf);

    struct Case { int32_t d2; uint32_t n; } cases[] = {{2, 4}, {15, 14}, {64, 64}, {1000, 64}};
    for (const Case& c : cases) {
        std::memset(mem() + kDst, 0xEE, 80);
        EXPECT_EQ(io(ch, qdos::kFsHeadr, 0, c.d2, kDst), 0) << c.d2;
        EXPECT_EQ(static_cast<uint32_t>(cpu.reg[1]), c.n) << c.d2;
        EXPECT_EQ(cpu.areg(1), kDst + c.n) << c.d2;
        EXPECT_EQ(peek_l(kDst), kScatLen - 64) << c.d2;  // the data length
        EXPECT_EQ(peek_b(kDst + c.n), 0xEE) << "nothing past " << c.n;
        if (c.n >= 14) {
            EXPECT_EQ(peek_b(kDst + 5), 1);
            EXPECT_EQ(peek_l(kDst + 6), 0x1000u);
            EXPECT_EQ(peek_l(kDst + 10), 0x200u);
        }
    }
    EXPECT_EQ(got(kDst + 14, 6), (std::vector<uint8_t>{0, 4, 's', 'c', 'a', 't'}));
    close(ch);
    const std::vector<uint8_t> e = parsed().dir_entry(0, 1);
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 4, e.begin() + 14), std::vector<uint8_t>(set + 4, set + 14));
    EXPECT_EQ(be32(e, 0), kScatLen);  // FS.HEADS leaves the length alone

    // The root directory's own channel: its length, and the type of a directory.
    const uint32_t root = must_open("", 4);
    std::memset(mem() + kDst, 0xEE, 80);
    EXPECT_EQ(io(root, qdos::kFsHeadr, 0, 64, kDst), 0);
    EXPECT_EQ(peek_l(kDst), 64u);
    EXPECT_EQ(peek_b(kDst + 5), 0xFF);
    EXPECT_EQ(io(root, qdos::kFsHeadr, 0, 6, kDst + 100), 0);
    EXPECT_EQ(cpu.reg[1], 6);
    EXPECT_EQ(peek_b(kDst + 105), 0xFF);
    EXPECT_EQ(io(root, qdos::kIoFstrg, 0, 64, kDst), 0);  // reading it lists entry 1
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem() + kDst + 16), 4), "scat");
}

TEST_F(QDiskChannel, DatesAndVersions)
{
    use_floppy(scattered_floppy());
    const uint32_t ch = must_open("scat", 0);
    struct Case { int op; int32_t d1, d2; int32_t d1_after; size_t at; uint32_t stored; } cases[] = {
        {qdos::kFsDate, 123456, 0, 123456, 52, 123456},     // set the update date
        {qdos::kFsDate, -1, 0, 123456, 52, 123456},         // read it
        {qdos::kFsDate, 654321, 0x101, 654321, 60, 654321}, // the backup date (low byte of D2)
        {qdos::kFsDate, -1, 1, 654321, 60, 654321},
        {qdos::kFsDate, -1, 0x100, 123456, 52, 123456},     // low byte 0: the update date again
        {qdos::kFsVers, 0, 0, 7, 56, 7},                    // read the version
        {qdos::kFsVers, -1, 0, 7, 56, 8},                   // read and count up
        {qdos::kFsVers, -1, 0, 8, 56, 9},
        {qdos::kFsVers, 0x12340042, 0, 0x12340042, 56, 0x42},  // store the low word
        {qdos::kFsVers, 0, 0, 0x42, 56, 0x42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(io(ch, c.op, c.d1, c.d2), 0) << std::hex << c.op << " " << c.d1;
        EXPECT_EQ(cpu.reg[1], c.d1_after) << std::hex << c.op << " " << c.d1;
        const uint8_t* e = GetFileHeader(filenum(ch), filenum(ch).entrynum);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(c.at == 56 ? load_be16(e + 56) : load_be32(e + c.at), c.stored) << std::hex << c.op << " " << c.d1;
    }
    // D1 = 0: now.
    const uint32_t t0 = ReadQlClock();
    EXPECT_EQ(io(ch, qdos::kFsDate, 0, 1), 0);
    const uint32_t t1 = ReadQlClock();
    EXPECT_GE(static_cast<uint32_t>(cpu.reg[1]), t0);
    EXPECT_LE(static_cast<uint32_t>(cpu.reg[1]), t1);
    const uint32_t backup = static_cast<uint32_t>(cpu.reg[1]);
    close(ch);
    const std::vector<uint8_t> e = parsed().dir_entry(0, 1);
    EXPECT_EQ(be32(e, 52), 123456u);  // the channel did not write: no stamp at the close
    EXPECT_EQ(be32(e, 60), backup);
    EXPECT_EQ(be16(e, 56), 0x42u);
}

TEST_F(QDiskChannel, Positioning)
{
    use_floppy(scattered_floppy());
    const uint32_t ch = must_open("scat", 0);
    const int32_t len = static_cast<int32_t>(kScatLen - 64);
    struct Case { int op; int32_t d1; int d0; int32_t d1_after; } cases[] = {
        {qdos::kFsPosab, 10, 0, 10},
        {qdos::kFsPosre, -100, 0, 0},  // before the start: the start
        {qdos::kFsPosre, 25, 0, 25},
        {qdos::kFsPosre, 5, 0, 30},
        {qdos::kFsPosab, -5, 0, 0},
        {qdos::kFsPosab, len, 0, len},
        {qdos::kFsPosab, len + 1, QERR_EF, len},
        {qdos::kFsPosre, -len, 0, 0},
        {qdos::kFsPosre, len + 50, QERR_EF, len},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(io(ch, c.op, c.d1), c.d0) << std::hex << c.op << " " << std::dec << c.d1;
        EXPECT_EQ(cpu.reg[1], c.d1_after) << std::hex << c.op << " " << std::dec << c.d1;
        EXPECT_EQ(position(ch), 64u + static_cast<uint32_t>(c.d1_after));
    }
    EXPECT_EQ(io(ch, qdos::kFsPosab, 1000), 0);
    EXPECT_EQ(io(ch, qdos::kIoFbyte), 0);
    EXPECT_EQ(cpu.reg[1] & 0xFF, generated(1, 1000));
}

TEST_F(QDiskChannel, MediumInformation)
{
    use_floppy(scattered_floppy());
    uint32_t ch = must_open("scat", 1);
    std::memset(mem() + kBuf, 0, 64);
    EXPECT_EQ(io(ch, qdos::kFsMdinf), 0);
    const unsigned free_sectors = 1440 - 3 * 6;  // map, directory and four blocks of scat
    EXPECT_EQ(static_cast<uint32_t>(cpu.reg[1]), free_sectors * 65536u + 1440);
    EXPECT_EQ(got(kBuf, 11), (std::vector<uint8_t>{'T', 'E', 'S', 'T', 'D', 'I', 'S', 'K', ' ', ' ', 0}));
    EXPECT_EQ(cpu.areg(1), kBuf + 10);
    EXPECT_EQ(io(ch, qdos::kFsXinf), 0);
    EXPECT_EQ(peek_b(kBuf + 28), 1);
    EXPECT_EQ(peek_w(kBuf + 30), 1024u);
    EXPECT_EQ(peek_l(kBuf + 32), 720u);
    EXPECT_EQ(peek_l(kBuf + 36), free_sectors / 2);
    EXPECT_EQ(peek_w(kBuf + 22), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem() + kBuf + 24), 3), "FLP");
    // The medium's own name, not the image's host path.
    EXPECT_EQ(peek_w(kBuf), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem() + kBuf + 2), peek_w(kBuf)), "TESTDISK");
    close(ch);

    QFCloseImage(medium());
    drives[kDev].flpp[0] = nullptr;
    use_winchester(small_winchester());
    ch = must_open("big", 1);
    std::memset(mem() + kBuf, 0, 64);
    EXPECT_EQ(io(ch, qdos::kFsMdinf), 0);
    EXPECT_EQ(static_cast<uint32_t>(cpu.reg[1]), (294u * 65536 + 300) * 4);
    EXPECT_EQ(got(kBuf, 11), (std::vector<uint8_t>{'H', 'A', 'R', 'D', ' ', ' ', ' ', ' ', ' ', ' ', 0}));
    EXPECT_EQ(io(ch, qdos::kFsXinf), 0);
    EXPECT_EQ(peek_l(kBuf + 32), 600u);
    EXPECT_EQ(peek_l(kBuf + 36), 588u);
}

// FS.MDINF has a word each for free and total sectors, which the ROM's DIR and Quill take as
// signed: a hard disk with more sectors than that holds shows 32767 of each, never -1, and
// the free count stays in its own word.
TEST_F(QDiskChannel, MediumInformationOfAHardDiskBeyondAWordOfSectors)
{
    qdimg::Winchester w(64, 1100);  // 70400 sectors
    for (int g = 2; g < 202; ++g) w.used[g] = true;
    w.add_chain({1});
    qdimg::write_directory(w.img, {1}, 64, {});
    w.set_root(1, 64);
    w.img.resize(2 * 64 * 512);  // the rest of the disk is not needed to ask about it
    use_winchester(w);
    uint32_t ch = 0;
    ASSERT_EQ(open("", 4, &ch), 0);
    EXPECT_EQ(io(ch, qdos::kFsMdinf), 0);
    EXPECT_EQ(static_cast<uint32_t>(cpu.reg[1]), 0x7FFFu << 16 | 0x7FFF);
    close(ch);
}

// A channel that may not write: on a read-only medium, a shared (key 1) channel and a
// directory channel. Every writing operation is refused and the image stays as it was.
TEST_F(QDiskChannel, ChannelsThatMayNotWriteAreRefusedAndChangeNothing)
{
    enum Setting { kReadOnlyMedium, kSharedChannel, kDirectoryChannel };
    for (Setting s : {kReadOnlyMedium, kSharedChannel, kDirectoryChannel}) {
        SCOPED_TRACE(s);
        QFCloseImage(medium());
        drives[kDev].flpp[0] = nullptr;
        ::chmod(path.c_str(), 0644);
        use_floppy(scattered_floppy());
        if (s == kReadOnlyMedium) make_readonly();
        const std::vector<uint8_t> before = image_file();
        const uint32_t ch = s == kDirectoryChannel ? must_open("", 4) : must_open("scat", s == kSharedChannel ? 1 : 0);
        ASSERT_NE(ch, 0u);
        ASSERT_EQ(io(ch, qdos::kFsPosab, 10), 0);
        struct Op { int op; int32_t d2; } ops[] = {
            {qdos::kIoSbyte, 0}, {qdos::kIoSstrg, 10}, {qdos::kFsHeads, 0}, {qdos::kFsSave, 10}, {qdos::kFsTrunc, 0}};
        for (const Op& o : ops) {
            EXPECT_EQ(io(ch, o.op, 'q', o.d2, kSrc), QERR_RO) << std::hex << o.op;
            EXPECT_EQ(position(ch), 64u + 10) << std::hex << o.op;
        }
        EXPECT_EQ(io(ch, qdos::kIoSstrg, 'q', 0, kSrc), 0);  // nothing to write is no write
        EXPECT_EQ(static_cast<int32_t>(peek_l(ch + chan::kWriteDate)), -1);
        if (s == kReadOnlyMedium) {
            EXPECT_EQ(io(ch, qdos::kFsDate, 99, 0), QERR_RO);
            EXPECT_EQ(io(ch, qdos::kFsDate, -1, 0), 0);
            EXPECT_EQ(io(ch, qdos::kFsVers, 5), QERR_RO);
            EXPECT_EQ(io(ch, qdos::kFsVers, -1), QERR_RO);
            EXPECT_EQ(io(ch, qdos::kFsVers, 0), 0);
            EXPECT_EQ(cpu.reg[1], 7);
            for (int key : {2, 3}) EXPECT_EQ(open("new", key), QERR_RO) << key;
            EXPECT_EQ(remove("scat"), QERR_IU);
            EXPECT_EQ(io(ch, qdos::kFsFlush), 0);
        }
        if (s == kSharedChannel) {
            // Counting the version up is a write: a reading channel only reads it.
            EXPECT_EQ(io(ch, qdos::kFsVers, -1), 0);
            EXPECT_EQ(cpu.reg[1], 7);
            EXPECT_EQ(io(ch, qdos::kFsVers, 0), 0);
            EXPECT_EQ(cpu.reg[1], 7);
        }
        close(ch);
        if (s == kReadOnlyMedium) {
            EXPECT_EQ(open("scat", 3), QERR_RO);
            // The failed open let the medium go; taken again, it is read only again.
            make_readonly();
            EXPECT_EQ(remove("scat"), QERR_RO);
        }
        // Nothing was written, so nothing went out: not even the header's count of writes.
        EXPECT_EQ(image_file(), before);
    }
}

}  // namespace
