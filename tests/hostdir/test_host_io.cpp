// QDOS input/output on host-directory channels, driven through QHostIO on a channel block
// in emulated memory, as the directory driver's I/O entry drives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "hostdir/drive_room.h"
#include "support/mount_dir.h"
#include "drivers/channel_block.h"
#include "hostdir/dir_channels.h"
#include "hostdir/file_channels.h"
#include "hostdir/header_store.h"
#include "harness.h"
#include "qdos/abi.h"

namespace {

constexpr uint32_t kChan = 0x30000;
constexpr uint32_t kBuf = 0x31000;
constexpr int kDev = kMaxDevices - 1;  // a table entry of the test's own

class HostIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = drives[kDev];
        drives[kDev] = EMUDEV_t{};
        drives[kDev].qname = const_cast<char*>(name);
        drives[kDev].Present[0] = 1;
        mount = m.mount();
        drives[kDev].mountPoints[0] = mount.data();
    }
    void TearDown() override
    {
        if (fcb.uxname[0] || fd >= 0) ::close(fd);
        set_chan_fcb(kChan, nullptr);
        drives[kDev] = saved;
    }

    // A channel on the host file rel (opened with flags), or a directory channel.
    void open_channel(const std::string& qname, const std::string& rel, int flags, bool dir = false, int kind = 0)
    {
        std::memset(mem() + kChan, 0, 0xA0);
        poke_w(kChan + chan::kNameLen, static_cast<uint32_t>(qname.size()));
        for (size_t i = 0; i < qname.size(); ++i) poke_b(kChan + chan::kName + static_cast<uint32_t>(i), qname[i]);
        poke_l(kChan + chan::kDevIndex, kDev);
        poke_w(kChan + chan::kDirFlag, dir ? 1 : 0);
        poke_w(kChan + chan::kKind, static_cast<uint32_t>(kind));
        set_chan_fcb(kChan, &fcb);
        std::strcpy(fcb.uxname, rel.c_str());
        if (dir) {
            ASSERT_EQ(QHOpenDir(kChan, kind), 0);
            fd = chan_fd(kChan);
        } else {
            fd = ::open(m.at(rel).c_str(), flags);
            ASSERT_GE(fd, 0);
            set_chan_fd(kChan, fd);
        }
    }
    // One I/O call: operation, D1, D2, A1 = kBuf. Returns D0.
    int32_t io(int op, int32_t d1 = 0, int32_t d2 = 0, int kind = 0)
    {
        cpu.reg[1] = d1;
        cpu.reg[2] = d2;
        cpu.set_areg(1, kBuf);
        QHostIO(kChan, op, kind);
        return cpu.reg[0];
    }
    std::string buf(uint32_t n) const { return std::string(reinterpret_cast<const char*>(mem() + kBuf), n); }

    TestMachine machine;
    MountDir m;
    std::string mount;
    HF_FCB fcb;
    int fd = -1;
    EMUDEV_t saved{};
    char name[4] = "TST";
};

TEST_F(HostIO, FetchLineEdgeCases)
{
    m.write("text", "abc\nlast");
    open_channel("text", "text", O_RDONLY);
    EXPECT_EQ(io(qdos::kIoFline, 0, 100), 0);
    EXPECT_EQ(cpu.reg[1], 4);
    EXPECT_EQ(buf(4), "abc\n");
    EXPECT_EQ(cpu.areg(1), kBuf + 4);
    EXPECT_EQ(io(qdos::kIoFline, 0, 100), QERR_EF);  // the last line has no newline
    EXPECT_EQ(cpu.reg[1], 4);
    EXPECT_EQ(buf(4), "last");
    EXPECT_EQ(io(qdos::kIoFline, 0, 100), QERR_EF);
    EXPECT_EQ(cpu.reg[1], 0);
    EXPECT_EQ(io(qdos::kIoPend), QERR_EF);

    EXPECT_EQ(io(qdos::kFsPosab, 4), 0);  // back to "last": exactly the room, no newline
    EXPECT_EQ(io(qdos::kIoFline, 0, 4), QERR_BO);
    EXPECT_EQ(cpu.reg[1], 4);
}

// A QDOS program can write anywhere in RAM, channel blocks included. What it writes over the
// reference to the host side of a channel must never reach the host as an address or as a
// descriptor of the host's own.
TEST_F(HostIO, ScribbledChannelBlockReachesNothingOnTheHost)
{
    m.write("text", "abc\n");
    open_channel("text", "text", O_RDONLY);
    ASSERT_EQ(chan_fcb(kChan), &fcb);
    EXPECT_EQ(chan_fd(kChan), fd);

    // Another descriptor in the block's copy of it is not used.
    poke_l(kChan + chan::kHostFd, 0);
    EXPECT_EQ(chan_fd(kChan), fd);
    EXPECT_EQ(io(qdos::kIoFline, 0, 100), 0);
    EXPECT_EQ(buf(4), "abc\n");

    const uint32_t slot = peek_l(kChan + chan::kFcbLow);
    for (uint32_t junk : {0u, slot + 1, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        poke_l(kChan + chan::kFcbLow, junk);
        EXPECT_EQ(chan_fcb(kChan), nullptr) << junk;
        EXPECT_EQ(chan_fd(kChan), -1) << junk;
        EXPECT_NE(io(qdos::kIoFbyte), 0) << junk;  // no descriptor: nothing can be read
    }
    // A slot is only good for the block it was given to: a copy of the block elsewhere in
    // memory refers to nothing.
    poke_l(kChan + chan::kFcbLow, slot);
    std::memcpy(mem() + kChan + 0x200, mem() + kChan, 0xA0);
    EXPECT_EQ(chan_fcb(kChan + 0x200), nullptr);
    EXPECT_EQ(chan_fcb(kChan), &fcb);
}

TEST_F(HostIO, PositioningClampsAtBothEnds)
{
    m.write("f", "0123456789");
    open_channel("f", "f", O_RDONLY);
    EXPECT_EQ(io(qdos::kFsPosab, -5), 0);
    EXPECT_EQ(cpu.reg[1], 0);
    EXPECT_EQ(io(qdos::kFsPosab, 10), 0);
    EXPECT_EQ(cpu.reg[1], 10);
    EXPECT_EQ(io(qdos::kFsPosre, -1000), 0);
    EXPECT_EQ(cpu.reg[1], 0);
    EXPECT_EQ(io(qdos::kFsPosab, 50), QERR_EF);
    EXPECT_EQ(cpu.reg[1], 10);
    EXPECT_EQ(io(qdos::kIoFbyte), QERR_EF);
}

TEST_F(HostIO, HeaderReadSetAndReadOnlyChannel)
{
    m.write("job", std::string(100, 'x'));
    open_channel("job", "job", O_RDWR);
    const uint8_t set[14] = {0, 0, 0, 0, 0, 1, 0, 0, 0x10, 0, 0, 0, 0, 0};
    std::memcpy(mem() + kBuf, set, sizeof set);
    EXPECT_EQ(io(qdos::kFsHeads), 0);
    std::memset(mem() + kBuf, 0xEE, 80);
    EXPECT_EQ(io(qdos::kFsHeadr, 0, 15), 0);
    EXPECT_EQ(cpu.reg[1], 14);  // bit 0 of the length cleared
    EXPECT_EQ(load_be32(mem() + kBuf), 100u);  // the data length
    EXPECT_EQ(peek_b(kBuf + 5), 1);
    EXPECT_EQ(peek_l(kBuf + 6), 0x1000u);
    EXPECT_EQ(peek_b(kBuf + 14), 0xEE);  // nothing beyond the 14 bytes
    EXPECT_EQ(io(qdos::kFsHeadr, 0, 100), 0);
    EXPECT_EQ(cpu.reg[1], 64);
    EXPECT_EQ(peek_w(kBuf + 14), 3u);
    EXPECT_EQ(buf(64).substr(16, 3), "job");
    EXPECT_EQ(io(qdos::kFsHeadr, 0, 3), QERR_BO);
}

TEST_F(HostIO, RenameCarriesTheHeaderAndRefusesBadNames)
{
    m.write("old", "data");
    m.write("taken", "t");
    open_channel("old", "old", O_RDWR);
    const uint8_t set[14] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 64, 0, 0, 0, 0};
    std::memcpy(mem() + kBuf, set, sizeof set);
    ASSERT_EQ(io(qdos::kFsHeads), 0);
    auto rename_to = [&](const std::string& n) {
        cpu.reg[1] = 0;
        cpu.set_areg(1, kBuf);
        std::memset(mem() + kBuf, 0, 64);
        poke_w(kBuf, static_cast<uint32_t>(n.size()));
        std::memcpy(mem() + kBuf + 2, n.data(), n.size());
        QHostIO(kChan, 0x4A, 0);
        return cpu.reg[0];
    };
    EXPECT_EQ(rename_to("taken"), QERR_EX);
    EXPECT_EQ(rename_to(std::string(37, 'n')), QERR_BN);
    EXPECT_EQ(rename_to("../outside/x"), QERR_BP);
    EXPECT_EQ(MountDir::read(m.at("taken")), "t");
    EXPECT_EQ(rename_to("tst1_new"), 0);  // the device and drive are taken off
    EXPECT_FALSE(m.exists("old"));
    EXPECT_EQ(MountDir::read(m.at("new")), "data");
    EXPECT_STREQ(fcb.uxname, "new");
    EXPECT_EQ(chan_name(kChan), "new");
    uint8_t h[kHeaderLen] = {};
    QHFillHeader(h, true, "new", mount, 0, 0);
    EXPECT_EQ(h[5], 1);
    EXPECT_EQ(load_be32(h + 6), 64u);
    std::memset(h, 0, sizeof h);
    m.write("old", "again");
    QHFillHeader(h, true, "old", mount, 0, 0);
    EXPECT_EQ(h[5], 0);  // the old name has no record left
}

TEST_F(HostIO, DirectoryListingRecords)
{
    m.write("notes", "12345");
    m.mkdir("src");
    m.write("src/a_c", "x");
    open_channel("", "", 0, true);
    struct Rec {
        std::string name;
        uint32_t length;
        uint8_t type;
    };
    std::vector<Rec> recs;
    while (io(qdos::kIoFstrg, 0, 64) == 0 && cpu.reg[1] == 64)
        recs.push_back({std::string(reinterpret_cast<const char*>(mem() + kBuf + 16), peek_w(kBuf + 14)),
                        peek_l(kBuf), peek_b(kBuf + 5)});
    ASSERT_EQ(recs.size(), 2u);
    std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.name < b.name; });
    EXPECT_EQ(recs[0].name, "notes");
    EXPECT_EQ(recs[0].length, 5u + 64);
    EXPECT_EQ(recs[0].type, 0);
    EXPECT_EQ(recs[1].name, "src");
    EXPECT_EQ(recs[1].type, 0xFF);
    EXPECT_EQ(io(qdos::kIoSstrg, 0, 4), QERR_RO);  // a listing cannot be written
    ::close(fd);

    open_channel("src_", "", 0, true);
    EXPECT_EQ(peek_w(kChan + chan::kNameLen), 3u);  // the channel names the directory
    ASSERT_EQ(io(qdos::kIoFstrg, 0, 64), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem() + kBuf + 16), peek_w(kBuf + 14)), "src_a_c");
}

TEST_F(HostIO, ExtendedInfoAndMediumInfo)
{
    m.write("f", "");
    open_channel("f", "f", O_RDONLY);
    EXPECT_EQ(io(qdos::kFsXinf), 0);
    EXPECT_EQ(peek_w(kBuf + 22), 3u);
    EXPECT_EQ(buf(28).substr(24, 3), "TST");
    EXPECT_EQ(peek_b(kBuf + 28), 1);
    // The host file system's size and room, in 1024-byte units held within a word.
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mount.c_str(), &st), 0);
    const uint64_t total = std::min<uint64_t>(st.f_blocks * st.f_frsize / 1024, 65535);
    EXPECT_EQ(peek_w(kBuf + 30), 1024u);
    EXPECT_EQ(peek_l(kBuf + 32), total);
    EXPECT_LE(peek_l(kBuf + 36), total);
    const uint64_t room = std::min<uint64_t>(st.f_bavail * st.f_frsize / 1024, 65535);
    if (room == 65535) EXPECT_EQ(peek_l(kBuf + 36), room);
    else EXPECT_NEAR(static_cast<double>(peek_l(kBuf + 36)), static_cast<double>(room), 4096);
    EXPECT_EQ(io(qdos::kFsMdinf), 0);
    EXPECT_EQ(static_cast<uint32_t>(cpu.reg[1]), 0x7FFF7FFFu);
    EXPECT_EQ(buf(10), mount.substr(0, 10));
    EXPECT_EQ(io(0x44), QERR_BP);  // not an operation of these channels
}

// Block counts of the host's file systems in 1024-byte units, never beyond a word.
TEST(DriveRoomUnits, CountsInKilobytesHeldWithinAWord)
{
    struct Case {
        uint64_t blocks, size;
        uint32_t k;
    } cases[] = {
        {0, 4096, 0},           {1, 4096, 4},         {3, 512, 1},          {1000, 1024, 1000},
        {16383, 4096, 65532},   {16384, 4096, 65535}, {999999, 1024, 65535}, {65535, 1024, 65535},
        {65536, 1024, 65535},   {1ull << 40, 4096, 65535}, {~0ull, ~0ull, 65535}, {5, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(room_k(c.blocks, c.size), c.k) << c.blocks << " x " << c.size;
}

}  // namespace
