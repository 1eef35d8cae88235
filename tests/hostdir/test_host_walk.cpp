// Host-directory drives against a hostile or untidy host directory: the walk from the mount
// point's descriptor, names of any case, links that loop, FIFOs, NUL bytes and huge files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "drivers/device_driver.h"
#include "hostdir/beneath.h"
#include "support/mount_dir.h"
#include "drivers/channel_block.h"
#include "hostdir/dir_channels.h"
#include "time_scale.h"
#include "hostdir/header_store.h"
#include "hostdir/paths.h"

namespace {

std::string lookup(const MountDir& m, const std::string& q, bool create, int kind)
{
    std::string rel;
    if (!uxLookupFile(m.mount(), q, rel, create, kind)) return "<none>";
    return rel;
}

std::string read_fd(int fd)
{
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(HostWalk, LinksInsideAreFollowedAndLinksOutAreNot)
{
    MountDir m;
    m.mkdir("in/deep");
    m.write("in/deep/f", "inside");
    std::ofstream(m.outside() + "secret") << "outside";
    ASSERT_EQ(::symlink(m.at("in").c_str(), m.at("abs_in").c_str()), 0);          // absolute, inside
    ASSERT_EQ(::symlink("in/deep", m.at("rel_in").c_str()), 0);                   // relative, inside
    ASSERT_EQ(::symlink("in/../in/deep/f", m.at("file_link").c_str()), 0);
    ASSERT_EQ(::symlink(m.outside().c_str(), m.at("abs_out").c_str()), 0);        // absolute, outside
    ASSERT_EQ(::symlink("../outside", m.at("rel_out").c_str()), 0);               // relative, outside
    ASSERT_EQ(::symlink("in/../../outside/secret", m.at("sneak").c_str()), 0);
    ASSERT_EQ(::symlink("loop2", m.at("loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", m.at("loop2").c_str()), 0);

    MountRoot root(m.mount());
    ASSERT_TRUE(root);
    EXPECT_EQ(read_fd(root.open("in/deep/f", O_RDONLY)), "inside");
    EXPECT_EQ(read_fd(root.open("abs_in/deep/f", O_RDONLY)), "inside");
    EXPECT_EQ(read_fd(root.open("rel_in/f", O_RDONLY)), "inside");
    EXPECT_EQ(read_fd(root.open("file_link", O_RDONLY)), "inside");
    // A directory reached through a link as the last level, as a listing opens it.
    int listing = root.open("rel_in", O_RDONLY | O_DIRECTORY);
    EXPECT_GE(listing, 0);
    if (listing >= 0) ::close(listing);
    EXPECT_LT(root.open("abs_out", O_RDONLY | O_DIRECTORY), 0);
    struct Case {
        const char* rel;
        int err;
    } refused[] = {
        {"abs_out/secret", EXDEV}, {"rel_out/secret", EXDEV}, {"sneak", EXDEV},
        {"../outside/secret", EXDEV}, {"in/../../outside/secret", EXDEV}, {"loop1", ELOOP},
    };
    for (const Case& c : refused) {
        errno = 0;
        int fd = root.open(c.rel, O_RDONLY);
        EXPECT_LT(fd, 0) << c.rel;
        EXPECT_EQ(errno, c.err) << c.rel;
        if (fd >= 0) ::close(fd);
    }
    // Creating through a link that leads out makes nothing outside.
    int fd = root.open("abs_out/new", O_RDWR | O_CREAT, 0644);
    EXPECT_LT(fd, 0);
    fd = root.open("rel_out", O_RDWR | O_CREAT, 0644);
    EXPECT_LT(fd, 0);
    EXPECT_FALSE(std::filesystem::exists(m.outside() + "new"));
    // The parent of a name, the name itself not followed.
    std::string leaf;
    int dir = root.open_parent("rel_in/f", leaf);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(leaf, "f");
    struct stat st {};
    EXPECT_EQ(::fstatat(dir, leaf.c_str(), &st, 0), 0);
    ::close(dir);
    dir = root.open_parent("abs_out", leaf);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(leaf, "abs_out");
    EXPECT_EQ(::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ::close(dir);
}

// A directory swapped for a link to outside while names are resolved: every object the walk
// reaches is inside, whatever moment the swap comes at.
TEST(HostWalk, SwappingADirectoryForALinkNeverLeadsOut)
{
    MountDir m;
    m.mkdir("d");
    std::string d = m.at("d"), real = m.at("d.real"), out = m.outside();
    std::atomic<bool> stop{false};
    std::thread racer([&] {
        while (!stop) {
            if (::rename(d.c_str(), real.c_str()) != 0) continue;
            ::symlink(out.c_str(), d.c_str());
            ::unlink(d.c_str());
            ::rename(real.c_str(), d.c_str());
        }
    });
    MountRoot root(m.mount());
    int made = 0;
    // 5000 tries, and on a crowded machine, where the swapping thread may win every one of
    // them, on until one open has found the directory in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::scaled_ms(60000));
    for (int i = 0; i < 5000 || (made == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
        int fd = root.open("d/f" + std::to_string(i), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ++made;
            ::close(fd);
        }
    }
    stop = true;
    racer.join();
    EXPECT_GT(made, 0);
    EXPECT_TRUE(std::filesystem::is_empty(out)) << "created outside the drive";
}

TEST(HostWalk, NamesOfAnyCaseAndNamesThatDifferOnlyInCase)
{
    MountDir m;
    m.write("UPPER2", "u");
    m.write("ABBA_HOB", "help");
    m.write("Dup", "1");
    m.write("dup", "2");
    m.mkdir("Sub");
    m.write("Sub/Inner", "i");
    for (int kind : {kDriveHostDir, kDriveQdosLike}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(lookup(m, "upper2", false, kind), "UPPER2");
        EXPECT_EQ(lookup(m, "UPPER2", false, kind), "UPPER2");
        EXPECT_EQ(lookup(m, "abba_hob", false, kind), "ABBA_HOB");
        EXPECT_EQ(lookup(m, "sub_inner", false, kind), "Sub/Inner");
        // A new file of a name that exists in another case is that file.
        EXPECT_EQ(lookup(m, "Upper2", true, kind), "UPPER2");
        // Two host names that differ only in case: the exact one, or neither.
        EXPECT_EQ(lookup(m, "Dup", false, kind), "Dup");
        EXPECT_EQ(lookup(m, "dup", false, kind), "dup");
        testing::internal::CaptureStderr();
        EXPECT_EQ(lookup(m, "DUP", false, kind), "<none>");
        EXPECT_EQ(lookup(m, "DUP", true, kind), "<none>");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("differ only in case"), std::string::npos) << err;
    }
}

// On a drive that ignores case, two host files whose names differ only in case keep a
// header record each.
TEST(HostWalk, HeaderRecordsOfNamesThatDifferOnlyInCaseStayApart)
{
    MountDir m;
    m.write("Dup", "1");
    m.write("dup", "2");
    uint8_t h[kHeaderLen] = {};
    h[5] = 1;
    store_be32(h + 6, 512);
    setheader(m.mount(), "Dup", h, kDriveQdosLike);
    h[5] = 2;
    store_be32(h + 6, 0);
    setheader(m.mount(), "dup", h, kDriveQdosLike);
    uint8_t got[kHeaderLen] = {};
    QHFillHeader(got, true, "Dup", m.mount(), 0, kDriveQdosLike);
    EXPECT_EQ(got[5], 1);
    EXPECT_EQ(load_be32(got + 6), 512u);
    QHFillHeader(got, true, "dup", m.mount(), 0, kDriveQdosLike);
    EXPECT_EQ(got[5], 2);
    deleteheader(m.mount(), "dup", kDriveQdosLike);
    QHFillHeader(got, true, "Dup", m.mount(), 0, kDriveQdosLike);
    EXPECT_EQ(got[5], 1);
    // A record of another case still serves a drive that ignores case.
    m.write("Solo", "s");
    h[5] = 1;
    setheader(m.mount(), "SOLO", h, kDriveQdosLike);
    QHFillHeader(got, true, "Solo", m.mount(), 0, kDriveQdosLike);
    EXPECT_EQ(got[5], 1);
}

// Links to "." let a name lead to the same directory again and again, by more than one way
// at each level ("a" and "a_a" both lead on from "a_a_..."): each directory is searched once
// for each rest of the name, not once for each way there.
TEST(HostWalk, LinksToTheSameDirectoryDoNotMakeTheSearchExponential)
{
    MountDir m;
    m.mkdir("sub");
    for (const char* l : {"a", "a_a", "a_a_a", "A"}) ASSERT_EQ(::symlink(".", m.at(l).c_str()), 0);
    for (const char* l : {"a", "a_a"}) ASSERT_EQ(::symlink("..", m.at(std::string("sub/") + l).c_str()), 0);
    std::string q;
    while (q.size() < 34) q += "a_";
    q += "z";  // 35 characters
    auto start = std::chrono::steady_clock::now();
    for (int kind : {kDriveQdosLike, kDriveHostDir}) {
        EXPECT_EQ(lookup(m, q, false, kind), "<none>");
        std::string rel;
        EXPECT_TRUE(uxLookupDir(m.mount(), q, rel, kind));
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(s, 1.0);
}

TEST(HostWalk, NulInANameIsABadName)
{
    MountDir m;
    m.write("a", "keep");
    const std::string q("a\0b", 3);
    EXPECT_TRUE(nul_in_qname(q));
    EXPECT_FALSE(nul_in_qname("ab"));
    EXPECT_EQ(HDelete(m.mount(), q, kDriveQdosLike), QERR_BN);
    EXPECT_EQ(MountDir::read(m.at("a")), "keep");
    EXPECT_EQ(HDelete(m.mount(), "A", kDriveHostDir), 0);  // the same rule as open: any case
    EXPECT_FALSE(m.exists("a"));
}

TEST(HostWalk, FifosAreNeitherFilesNorHeaderStores)
{
    MountDir m;
    m.write("plain", "12345");
    ASSERT_EQ(::mkfifo(m.at(".-KAVO-").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(m.at("pipe").c_str(), 0644), 0);
    uint8_t h[kHeaderLen] = {};
    QHFillHeader(h, true, "plain", m.mount(), 0, kDriveHostDir);  // would wait for a writer
    EXPECT_EQ(load_be32(h), 5u + kHeaderLen);
    h[5] = 1;
    setheader(m.mount(), "plain", h, kDriveHostDir);  // no store is written into a FIFO
    deleteheader(m.mount(), "plain", kDriveHostDir);
    struct stat st {};
    ASSERT_EQ(::lstat(m.at(".-KAVO-").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(HostWalk, FilesOfTwoGigabytesOrMoreShowTheLargestLength)
{
    MountDir m;
    struct Case {
        int64_t size;
        uint32_t shown;  // with the 64-byte header
    } cases[] = {
        {100, 164},
        {0x7FFFFFBFLL, 0x7FFFFFFFu},
        {0x80000000LL, 0x7FFFFFFFu},
        {0x100000010LL, 0x7FFFFFFFu},  // 4 GB and 16 bytes: no longer 80
    };
    for (const Case& c : cases) {
        UniqueFd fd(::open(m.at("big").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(fd);
        if (::ftruncate(fd.get(), c.size) != 0) GTEST_SKIP() << "no sparse files here";
        uint8_t h[kHeaderLen] = {};
        QHFillHeader(h, true, "big", m.mount(), 0, kDriveHostDir);
        EXPECT_EQ(load_be32(h), c.shown) << c.size;
    }
}

}  // namespace
