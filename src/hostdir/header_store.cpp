// QDOS file headers of host files.
//
// A host file carries its length and its modification date, but not the rest of a QDOS
// header: access, file type, data space (the job's data area for an executable), extra
// information and version. Those are kept in a header store, a file named ".-KAVO-" in the
// same host directory, made of 64-byte records:
//
//   +0 long in use (1) or free (0)   +4 access  +5 type  +6 long data space  +10 long extra
//   +14 word name length  +16 36 bytes host name, NUL-padded  +52 long 0
//   +56 word version  +58 six bytes 0
//
// The store is shared by every file of its directory and may be changed by other host
// processes, so it is read afresh each time and each record is written in place with a
// single 64-byte write at its own offset: a process killed in the middle of an update
// can at worst lose that one record, never its neighbours. The store is never truncated.
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/log.h"
#include "cpu/bus.h"
#include "hostdir/beneath.h"
#include "drivers/channel_block.h"
#include "hostdir/file_channels.h"
#include "hostdir/header_store.h"
#include "hostdir/paths.h"
#include "hw/clock.h"
#include "hw/zx8302.h"

namespace {

constexpr uint32_t kRecLen = 64;

// The name in a record, as long as its length field says (at most 36).
std::string_view record_name(const uint8_t* r)
{
    uint32_t n = load_be16(r + 14);
    if (n > chan::kMaxName) n = chan::kMaxName;
    return {reinterpret_cast<const char*>(r + 16), n};
}

bool read_record(int fd, off_t at, uint8_t* r) { return ::pread(fd, r, kRecLen, at) == static_cast<ssize_t>(kRecLen); }
bool write_record(int fd, off_t at, const uint8_t* r) { return ::pwrite(fd, r, kRecLen, at) == static_cast<ssize_t>(kRecLen); }

// Access, type, data space, extra (header bytes 4..13) and version (56..57) into a record.
void put_fields(uint8_t* r, const uint8_t* h)
{
    store_be32(r, 1);
    std::memcpy(r + 4, h + 4, 10);
    std::memcpy(r + 56, h + 56, 2);
}

int open_store(const std::string& mount, const std::string& rel, int flags)
{
    // The store is ours alone: it is reached from its directory's descriptor, a symbolic link
    // of that name is never followed, and anything but a plain file (a FIFO would stop the
    // emulator in open()) is not a store.
    MountRoot root(mount);
    std::string leaf;
    UniqueFd dir(root.open_parent(rel.empty() || rel.back() == '/' ? rel + kHeaderStore : rel, leaf));
    if (!dir) return -1;
    UniqueFd fd(::openat(dir.get(), kHeaderStore, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
}

// A host object the header cannot be read for: a host matter (a dangling link, a link that
// leads outside the drive), not part of what the QL program reads. Every listing of the
// directory meets it again, so each is reported once in a run.
void no_stat_info(const std::string& mount, const std::string& rel, int error)
{
    static LogOnce reported;  // by host path
    std::string path = mount.empty() || mount.back() == '/' ? mount + rel : mount + "/" + rel;
    if (!reported.first(path)) return;
    log_message(kWarning, "no file information for %s: %s", path.c_str(),
                error == EXDEV ? "a link that leads outside the drive" : std::strerror(error));
}

}  // namespace

namespace {

// The offset of the record in use (or, with freed_too, freed) for a host name: the record of
// exactly that name first, so that two host files whose names differ only in case keep
// their own records; then, on a drive that ignores case, one of the name in another case.
// Records are written and freed by their exact names only.
off_t find_record(int storeFd, std::string_view hostname, int kind, bool freed_too, uint8_t* r)
{
    for (int pass = 0; pass < (kind == kDriveHostDir ? 1 : 2); ++pass) {
        for (off_t at = 0; read_record(storeFd, at, r); at += kRecLen) {
            if ((!freed_too && load_be32(r) == 0) || load_be16(r + 14) != hostname.size()) continue;
            if (pass == 0 ? record_name(r) == hostname : same_name(record_name(r), hostname, kind)) return at;
        }
    }
    return -1;
}

}  // namespace

bool FillXH(int storeFd, std::string_view hostname, uint8_t* h, int kind)
{
    uint8_t r[kRecLen];
    if (find_record(storeFd, hostname, kind, false, r) < 0) return false;
    std::memcpy(h + 4, r + 4, 10);
    std::memcpy(h + 56, r + 56, 2);
    return true;
}

void setheader(const std::string& mount, const std::string& rel, const uint8_t* h, int /*kind*/)
{
    std::string name = getname(rel);
    if (name.empty()) return;
    bool plain = h[4] == 0 && h[5] == 0 && load_be32(h + 6) == 0 && load_be32(h + 10) == 0;
    int raw = open_store(mount, rel, O_RDWR);
    if (raw < 0) {
        if (plain) return;  // nothing to keep, so no store is made for it
        raw = open_store(mount, rel, O_RDWR | O_CREAT);
    }
    UniqueFd fd(raw);
    if (!fd) return;
    uint8_t r[kRecLen];
    // The record of this name, in use or freed: taken again.
    if (off_t own = find_record(fd.get(), name, kDriveHostDir, true, r); own >= 0) {
        put_fields(r, h);
        write_record(fd.get(), own, r);
        return;
    }
    off_t first_free = -1;
    off_t at = 0;
    for (; read_record(fd.get(), at, r); at += kRecLen)
        if (first_free < 0 && load_be32(r) == 0) first_free = at;
    if (plain) return;
    std::memset(r, 0, sizeof r);
    put_fields(r, h);
    size_t n = name.size() < chan::kMaxName ? name.size() : chan::kMaxName;
    store_be16(r + 14, static_cast<uint32_t>(n));
    std::memcpy(r + 16, name.data(), n);
    // `at` is the end of the last whole record: a torn record left at the end is overwritten.
    write_record(fd.get(), first_free >= 0 ? first_free : at, r);
}

void deleteheader(const std::string& mount, const std::string& rel, int /*kind*/)
{
    std::string name = getname(rel);
    UniqueFd fd(open_store(mount, rel, O_RDWR));
    if (!fd || name.empty()) return;
    uint8_t r[kRecLen];
    if (off_t at = find_record(fd.get(), name, kDriveHostDir, false, r); at >= 0) {
        uint8_t blank[4] = {};
        (void)!::pwrite(fd.get(), blank, sizeof blank, at);
    }
}

void QHFillHeader(uint8_t* h, bool byPath, const std::string& relIn, const std::string& mountIn, uint32_t ch, int kind)
{
    std::string mount = mountIn, rel = relIn;
    struct stat st {};
    int rc;
    if (byPath) {
        MountRoot root(mount);
        UniqueFd fd(root.open(rel, O_PATH));
        rc = fd ? ::fstat(fd.get(), &st) : -1;
    } else {
        mount = chan_mount(ch);
        HF_FCB* f = chan_fcb(ch);
        rel = f ? f->uxname : "";
        rc = ::fstat(chan_fd(ch), &st);
    }
    if (rc != 0) {
        no_stat_info(mount, rel, errno);
        std::memset(h, 0, 14);
    } else {
        store_be32(h, static_cast<uint32_t>(capped_length(st.st_size)) + kHeaderLen);
        store_be32(h + 52, ux2qltime(st.st_mtime));
        bool dir = S_ISDIR(st.st_mode) || (!byPath && ch && peek_w(ch + chan::kDirFlag) == 1);
        h[5] = dir ? 0xFF : 0;
    }
    UniqueFd fd(open_store(mount, rel, O_RDONLY));
    if (!fd) return;
    if (!FillXH(fd.get(), getname(rel), h, kind)) {
        store_be32(h + 6, 0);
        store_be32(h + 10, 0);
    }
}
