// Loading ROM images into the emulated address space.
//
// The system ROM goes to 0 and extension ROMs (Toolkit II and the like) to their ROMIM
// addresses, normally 0xC000 for the QL's ROM port. The file's size is checked against the
// 16 MB space before anything is read, so that no file, however large or wherever it is put,
// writes outside the memory image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/log.h"
#include "cpu/bus.h"
#include "host/settings.h"
#include "qdos/rom_load.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "host/services.h"

namespace {

constexpr long kRomSlotSize = 16384;

// Closes the descriptor on every way out.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Reads exactly len bytes (fewer only at end of file); -1 on a read error.
long read_fully(int fd, uint8_t* dest, long len)
{
    long got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, dest + got, static_cast<size_t>(len - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace

long load_rom(const char* name, uint32_t addr)
{
    Fd file(impopen(name, O_RDONLY, 0));
    if (file.fd < 0) {
        log_message(kWarning, "Warning: could not find ROM image : %s - rom name %s", std::strerror(errno), name);
        return 0;
    }

    if (addr >= kSpaceSize) {
        log_message(kError, "Warning: addr %x for ROM %s is outside the 16MB address space, not loaded", addr, name);
        return 0;
    }
    struct stat st;
    bool regular = ::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode);
    long size = regular ? static_cast<long>(st.st_size) : -1;

    if (addr != 0 && regular && size != kRomSlotSize)
        log_message(kWarning, "Warning: ROM size of 16K expected, %s is %ld", name, size);
    if (addr % kRomSlotSize) log_message(kWarning, "Warning: addr %x for ROM %s not multiple of 16K", addr, name);

    // Never more than the room left above addr, whatever the file claims to hold.
    long room = static_cast<long>(kSpaceSize - addr);
    long got = read_fully(file.fd, mem() + addr, room);
    if (got > 0) host_wrote(addr, static_cast<uint32_t>(got));
    if (got < 0) {
        log_message(kWarning, "Warning, could not load ROM : %s - name %s, addr %x, QDOS origin %p", std::strerror(errno),
                    name, addr, static_cast<void*>(mem()));
        return 0;
    }
    uint8_t probe;
    if (got == room && read_fully(file.fd, &probe, 1) == 1)
        log_message(kError, "Warning: ROM %s at %x reaches past the end of memory, cut to %ld bytes", name, addr, got);
    log_message(kDetail, "loaded %s \t\tat %x", name, addr);
    return got;
}
