// Whole transfers: a pipe takes a large write in pieces, a signal interrupts a blocked write,
// and a read that the end of the file cuts short is a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/full_io.h"
#include "support/scratch_dir.h"

namespace {

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return v;
}

void on_signal(int) {}

// 1 MB into a pipe that holds 4 KB: every write() returns a part, and a signal without
// SA_RESTART interrupts the writer while it waits; the reader still gets every byte in order.
TEST(FullIo, WriteFullyGoesOnAfterPartialWritesAndSignals)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

    const std::vector<uint8_t> data = pattern(1 << 20);
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread writer([&] {
        ok = write_fully(fds[1], data.data(), data.size());
        done = true;
    });
    const pthread_t wt = writer.native_handle();
    std::vector<uint8_t> got;
    uint8_t buf[1500];
    int kicks = 0;
    while (got.size() < data.size()) {
        if (kicks < 20) {
            // The writer is blocked on a full pipe: interrupt it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pthread_kill(wt, SIGUSR1);
            ++kicks;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;  // nothing more is coming
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    writer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_TRUE(done && ok);
    EXPECT_TRUE(got == data);
}

TEST(FullIo, PositionedTransfersLeaveTheFilePositionAndFailShort)
{
    ScratchDir dir;
    const std::string path = dir.file("f");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> data = pattern(10000);
    ASSERT_TRUE(write_fully(fd, data.data(), 100));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 100);
    ASSERT_TRUE(write_fully_at(fd, data.data(), data.size(), 5000));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 100);  // pwrite moved nothing

    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(read_fully_at(fd, back.data(), back.size(), 5000));
    EXPECT_TRUE(back == data);
    // The file is 15000 bytes long: 10000 from 5001 reach past its end.
    EXPECT_FALSE(read_fully_at(fd, back.data(), back.size(), 5001));
    EXPECT_FALSE(read_fully_at(fd, back.data(), 1, 15000));
    EXPECT_TRUE(read_fully_at(fd, back.data(), 1, 14999));
    EXPECT_EQ(back[0], data.back());
    ::close(fd);
    // A descriptor that cannot write fails at once.
    const int ro = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    EXPECT_FALSE(write_fully(ro, data.data(), 10));
    EXPECT_FALSE(write_fully_at(ro, data.data(), 10, 0));
    ::close(ro);
}

}  // namespace
