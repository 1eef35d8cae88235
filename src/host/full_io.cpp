// Whole transfers on a host descriptor.
#include "host/full_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Runs `step(done)` until n bytes have gone; a step moves some bytes, or gives -1 with errno.
template <class Step> bool transfer(size_t n, Step step)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = step(done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool write_fully(int fd, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return transfer(n, [&](size_t done) { return ::write(fd, b + done, n - done); });
}

bool write_fully_at(int fd, const void* p, size_t n, off_t at)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return transfer(n, [&](size_t done) { return ::pwrite(fd, b + done, n - done, at + static_cast<off_t>(done)); });
}

bool read_fully_at(int fd, void* p, size_t n, off_t at)
{
    auto* b = static_cast<uint8_t*>(p);
    return transfer(n, [&](size_t done) { return ::pread(fd, b + done, n - done, at + static_cast<off_t>(done)); });
}
