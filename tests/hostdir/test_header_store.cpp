// The header store ".-KAVO-": records made only for files with header information, freed
// records taken again, every update written in place without disturbing the neighbours.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/bus.h"
#include "support/mount_dir.h"
#include "drivers/channel_block.h"
#include "hostdir/header_store.h"

namespace {

// A header with access 0, the given type and data space, extra 0.
void make_header(uint8_t* h, uint8_t type, uint32_t dataspace)
{
    std::memset(h, 0, kHeaderLen);
    h[5] = type;
    store_be32(h + 6, dataspace);
}

std::string store(const MountDir& m, const std::string& dir = "")
{
    return MountDir::read(m.at(dir.empty() ? kHeaderStore : dir + "/" + kHeaderStore));
}

TEST(HeaderStore, PlainFilesGetNoRecordAndTypedFilesOne)
{
    MountDir m;
    m.write("plain", "abc");
    m.write("job", "code");
    uint8_t h[kHeaderLen];
    make_header(h, 0, 0);
    setheader(m.mount(), "plain", h, kDriveHostDir);
    EXPECT_FALSE(m.exists(kHeaderStore));

    make_header(h, 1, 512);
    setheader(m.mount(), "job", h, kDriveHostDir);
    std::string s = store(m);
    ASSERT_EQ(s.size(), 64u);
    const auto* r = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(load_be32(r), 1u);
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(load_be32(r + 6), 512u);
    EXPECT_EQ(load_be16(r + 14), 3u);
    EXPECT_EQ(std::string(s.data() + 16, 3), "job");

    uint8_t got[kHeaderLen] = {};
    QHFillHeader(got, true, "job", m.mount(), 0, kDriveHostDir);
    EXPECT_EQ(load_be32(got), 4u + 64u);  // host size + 64
    EXPECT_EQ(got[5], 1);
    EXPECT_EQ(load_be32(got + 6), 512u);
}

TEST(HeaderStore, DeletedRecordsAreReusedAndOthersStayByteForByte)
{
    MountDir m;
    uint8_t h[kHeaderLen];
    for (const char* n : {"a", "b", "c"}) {
        m.write(n, "x");
        make_header(h, 1, 100);
        setheader(m.mount(), n, h, kDriveHostDir);
    }
    std::string before = store(m);
    ASSERT_EQ(before.size(), 3u * 64);

    deleteheader(m.mount(), "a", kDriveHostDir);  // the very first record
    std::string after = store(m);
    EXPECT_EQ(load_be32(reinterpret_cast<const uint8_t*>(after.data())), 0u);
    EXPECT_EQ(after.substr(64), before.substr(64));

    m.write("d", "x");
    make_header(h, 1, 200);
    setheader(m.mount(), "d", h, kDriveHostDir);
    std::string reused = store(m);
    ASSERT_EQ(reused.size(), 3u * 64);  // d went into a's freed record
    EXPECT_EQ(std::string(reused.data() + 16, 1), "d");
    EXPECT_EQ(reused.substr(64), before.substr(64));

    // An update rewrites the record in place: same size, the neighbours untouched.
    make_header(h, 1, 999);
    setheader(m.mount(), "b", h, kDriveHostDir);
    std::string updated = store(m);
    ASSERT_EQ(updated.size(), 3u * 64);
    EXPECT_EQ(load_be32(reinterpret_cast<const uint8_t*>(updated.data()) + 64 + 6), 999u);
    EXPECT_EQ(updated.substr(0, 64), reused.substr(0, 64));
    EXPECT_EQ(updated.substr(128), reused.substr(128));
}

TEST(HeaderStore, TornRecordAtTheEndIsOverwrittenNotFollowed)
{
    MountDir m;
    uint8_t h[kHeaderLen];
    m.write("a", "x");
    make_header(h, 1, 1);
    setheader(m.mount(), "a", h, kDriveHostDir);
    {
        // What a process killed in the middle of an append could leave.
        std::ofstream(m.at(kHeaderStore), std::ios::app | std::ios::binary) << std::string(20, '\x01');
    }
    m.write("b", "x");
    make_header(h, 1, 2);
    setheader(m.mount(), "b", h, kDriveHostDir);
    std::string s = store(m);
    ASSERT_EQ(s.size(), 128u);
    EXPECT_EQ(std::string(s.data() + 16, 1), "a");
    EXPECT_EQ(std::string(s.data() + 64 + 16, 1), "b");
}

TEST(HeaderStore, NamesMatchByDriveKindAndLongNamesAreLost)
{
    MountDir m;
    m.mkdir("sub");
    m.write("sub/Prog", "x");
    uint8_t h[kHeaderLen];
    make_header(h, 1, 64);
    setheader(m.mount(), "sub/Prog", h, kDriveHostDir);
    EXPECT_EQ(store(m, "sub").size(), 64u);  // the store sits beside the file

    uint8_t got[kHeaderLen] = {};
    QHFillHeader(got, true, "sub/Prog", m.mount(), 0, kDriveHostDir);
    EXPECT_EQ(got[5], 1);
    UniqueFd fd(::open(m.at("sub/.-KAVO-").c_str(), O_RDONLY));
    EXPECT_TRUE(FillXH(fd.get(), "PROG", got, kDriveQdosLike));
    EXPECT_FALSE(FillXH(fd.get(), "PROG", got, kDriveHostDir));

    std::string longname(40, 'n');
    m.write(longname, "x");
    setheader(m.mount(), longname, h, kDriveHostDir);
    std::memset(got, 0, sizeof got);
    QHFillHeader(got, true, longname, m.mount(), 0, kDriveHostDir);
    EXPECT_EQ(got[5], 0);  // stored under 36 characters, never found again
}

}  // namespace
