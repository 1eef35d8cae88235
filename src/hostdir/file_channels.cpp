// Input and output on host-directory channels.
//
// A channel of a host-directory drive holds one open host descriptor; the host file position
// is the channel's position (host files hold no header, so data byte 0 is at host offset 0).
// Reads go straight from the host file into emulated memory, writes straight from it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "qdos/abi.h"
#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "hostdir/dir_channels.h"
#include "hostdir/file_channels.h"
#include "hostdir/header_store.h"
#include "hostdir/paths.h"
#include "hw/clock.h"
#include "qdos/strings.h"
#include "hostdir/beneath.h"
#include "hostdir/drive_room.h"
#include "drivers/channel_block.h"
#include "hw/zx8302.h"
#include "hostdir/qvfs_files.h"
#include "host/signals.h"

std::string chan_mount(uint32_t ch)
{
    if (static_cast<int32_t>(peek_l(ch + chan::kDevIndex)) == -1) return qvfs_dir(ch);
    return chan_drive_mount(ch);
}

int HOpenDF(uint32_t ch, const std::string& mount, std::string_view qname, int flags, bool create, int kind)
{
    if (nul_in_qname(qname)) return QERR_BN;
    if (unsafe_qname(qname)) return QERR_BP;
    std::string rel;
    bool found = uxLookupFile(mount, qname, rel, create, kind);
    HF_FCB* f = chan_fcb(ch);
    if (f) {
        std::strncpy(f->uxname, rel.c_str(), sizeof f->uxname - 1);
        f->uxname[sizeof f->uxname - 1] = 0;
    }
    if (!found) return QERR_NF;
    // Opened without waiting: a FIFO or a device in the drive must not stop the emulator in
    // open(), and only a plain file is a QDOS file.
    MountRoot root(mount);
    int fd = root.open(rel, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        // What a user can put right is said as such; anything else is "not found".
        if (errno == EACCES || errno == EPERM || errno == EROFS) return QERR_RO;
        if (errno == ENOSPC || errno == EDQUOT) return QERR_DF;
        return QERR_NF;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A host directory is read as a directory channel only, never as a file.
        ::close(fd);
        return QERR_NF;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    set_chan_fd(ch, fd);
    return 0;
}

int32_t HDfLen(uint32_t ch)
{
    struct stat st {};
    if (::fstat(chan_fd(ch), &st) != 0) return -1;
    return static_cast<int32_t>(capped_length(st.st_size));
}

namespace {

int write_error()
{
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return QERR_DF;
    return zkaperr();
}

// Reads up to count bytes (one line in line mode) into emulated memory at addr. Bytes meant
// for the ROM and I/O area below 0x20000 are passed over in the file; storing stops at the
// top of RAM.
int QHread(int fd, uint32_t addr, uint32_t& count, bool line)
{
    const uint32_t want = count;
    count = 0;
    struct stat st {};
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    uint64_t avail = (::fstat(fd, &st) == 0 && pos >= 0 && st.st_size > pos) ? static_cast<uint64_t>(st.st_size - pos) : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, avail));
    addr &= kAddressMask;
    uint32_t done = 0;
    if (addr < qdos::kRamBase && n > 0) {
        done = std::min(n, qdos::kRamBase - addr);
        ::lseek(fd, done, SEEK_CUR);
    }
    const uint32_t top = static_cast<uint32_t>(bus.ram_top);
    const uint32_t stored_from = addr + done;
    bool newline = false;
    int result = 0;
    while (done < n) {
        uint32_t a = addr + done;
        if (a >= top) break;
        uint32_t chunk = std::min(n - done, top - a);
        if (line) chunk = std::min<uint32_t>(chunk, 1024);
        ssize_t r = ::read(fd, mem() + a, chunk);
        if (r <= 0) {
            if (r < 0 && (errno == EINTR || errno == EAGAIN) && done == 0) result = QERR_NC;
            else if (line && done > 0) result = QERR_NC;
            else if (line && r < 0) result = zkaperr();
            else result = QERR_EF;
            break;
        }
        if (line) {
            const uint8_t* p = mem() + a;
            const void* nl = std::memchr(p, 10, static_cast<size_t>(r));
            if (nl) {
                uint32_t used = static_cast<uint32_t>(static_cast<const uint8_t*>(nl) - p) + 1;
                done += used;
                ::lseek(fd, -(static_cast<off_t>(r) - used), SEEK_CUR);
                newline = true;
                break;
            }
        }
        done += static_cast<uint32_t>(r);
    }
    if (addr + done > stored_from) ChangedMemory(stored_from, std::min(addr + done, top));
    count = done;
    if (result) return result;
    if (newline) return 0;
    if (done < want) return QERR_EF;
    return line ? QERR_BO : 0;
}

// One host write of count bytes from emulated memory at addr.
int QWrite(int fd, uint32_t addr, uint32_t& count)
{
    addr &= kAddressMask;
    uint32_t n = std::min<uint32_t>(count, kAddressMask + 1 - addr);
    ssize_t r = n ? ::write(fd, mem() + addr, n) : 0;
    if (r <= 0 && count > 0) {
        count = 0;
        return r < 0 ? write_error() : QERR_DF;
    }
    count = static_cast<uint32_t>(r);
    return 0;
}

// Moves to pos (data bytes from the start); beyond the end goes to the end with -10.
int32_t qlseek(int fd, int64_t pos)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        cpu.reg[0] = QERR_EF;
        return 0;
    }
    if (pos < 0) pos = 0;
    if (pos > st.st_size) {
        pos = st.st_size;
        cpu.reg[0] = QERR_EF;
    }
    return static_cast<int32_t>(::lseek(fd, pos, SEEK_SET));
}

void header_of(uint32_t ch, uint8_t* h, int kind)
{
    std::memset(h, 0, kHeaderLen);
    QHFillHeader(h, false, "", "", ch, kind);
    std::string name = chan_name(ch);
    store_be16(h + 14, static_cast<uint32_t>(name.size()));
    std::memcpy(h + 16, name.data(), name.size());
}

void store_header(uint32_t ch, const uint8_t* h, int kind)
{
    HF_FCB* f = chan_fcb(ch);
    if (f && !peek_w(ch + chan::kDirFlag)) setheader(chan_mount(ch), f->uxname, h, kind);
}

// A write ended with the drive full: what the file holds is not what its header claims (an
// executable cut short would crash the job that runs it), so its header becomes that of a
// plain data file.
void after_drive_full(uint32_t ch, int kind)
{
    HF_FCB* f = chan_fcb(ch);
    if (f && f->uxname[0]) deleteheader(chan_mount(ch), f->uxname, kind);
}

void put_bytes(uint32_t addr, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) WriteByte(addr + i, p[i]);
}

void make_directory(uint32_t ch, int fd, int kind)
{
    struct stat st {};
    HF_FCB* f = chan_fcb(ch);
    if (!f || ::fstat(fd, &st) != 0 || st.st_size != 0 || !S_ISREG(st.st_mode) || !f->uxname[0]) {
        cpu.reg[0] = QERR_BP;
        return;
    }
    std::string mount = chan_mount(ch);
    MountRoot root(mount);
    std::string leaf;
    UniqueFd parent(root.open_parent(f->uxname, leaf));
    if (!parent) {
        cpu.reg[0] = QERR_NF;
        return;
    }
    ::unlinkat(parent.get(), leaf.c_str(), 0);
    if (::mkdirat(parent.get(), leaf.c_str(), 0777) != 0) {
        cpu.reg[0] = QERR_NF;
        return;
    }
    deleteheader(mount, f->uxname, kind);
    if (kind == kDriveQdosLike) rename_all_files(ch, mount, f->uxname);
}

// A host file opened by its path has no device behind it.
bool by_path(uint32_t ch) { return static_cast<int32_t>(peek_l(ch + chan::kDevIndex)) < 0; }

void extended_info(uint32_t ch)
{
    DriveRoom room = drive_room(by_path(ch) ? "/" : chan_mount(ch));
    uint8_t x[64];
    xinf_block(ch, room.total_k, room.free_k, x);
    put_bytes(cpu.areg(1), x, sizeof x);
}

void set_date(int fd, uint32_t ql)
{
    struct timespec t[2];
    t[0].tv_sec = 0;
    t[0].tv_nsec = UTIME_OMIT;
    t[1].tv_sec = ql ? static_cast<time_t>(ql2uxtime(ql)) : std::time(nullptr);
    t[1].tv_nsec = 0;
    if (::futimens(fd, t) != 0) cpu.reg[0] = zkaperr();
}

}  // namespace

void QHostIO(uint32_t ch, int op, int kind)
{
    const int fd = chan_fd(ch);
    cpu.reg[0] = 0;
    uint8_t h[kHeaderLen];
    // A directory channel reads its listing; nothing may be written to it.
    if (peek_w(ch + chan::kDirFlag) &&
        (op == qdos::kIoSbyte || op == qdos::kIoSstrg || op == qdos::kFsHeads || op == qdos::kFsSave ||
         op == qdos::kFsRenam || op == qdos::kFsTrunc || op == qdos::kFsMkdir)) {
        cpu.reg[0] = QERR_RO;
        return;
    }
    switch (op) {
    case qdos::kIoPend: {
        struct stat st {};
        off_t pos = ::lseek(fd, 0, SEEK_CUR);
        if (::fstat(fd, &st) != 0 || pos >= st.st_size) cpu.reg[0] = QERR_EF;
        break;
    }
    case qdos::kIoFbyte: {
        uint8_t b;
        if (::read(fd, &b, 1) == 1) cpu.reg[1] = static_cast<int32_t>((static_cast<uint32_t>(cpu.reg[1]) & ~0xFFu) | b);
        else cpu.reg[0] = QERR_EF;
        break;
    }
    case qdos::kIoFline:
    case qdos::kIoFstrg: {
        uint32_t n = static_cast<uint16_t>(cpu.reg[2]);
        cpu.reg[0] = QHread(fd, cpu.areg(1), n, op == qdos::kIoFline);
        cpu.reg[1] = static_cast<int32_t>(n);
        cpu.set_areg(1, cpu.areg(1) + n);
        break;
    }
    case qdos::kIoSbyte: {
        uint8_t b = static_cast<uint8_t>(cpu.reg[1]);
        if (::write(fd, &b, 1) != 1) cpu.reg[0] = write_error();
        if (cpu.reg[0] == QERR_DF) after_drive_full(ch, kind);
        break;
    }
    case qdos::kIoSstrg: {
        uint32_t n = static_cast<uint16_t>(cpu.reg[2]);
        cpu.reg[0] = QWrite(fd, cpu.areg(1), n);
        cpu.reg[1] = static_cast<int32_t>(n);
        cpu.set_areg(1, cpu.areg(1) + n);
        if (cpu.reg[0] == QERR_DF) after_drive_full(ch, kind);
        break;
    }
    case qdos::kFsCheck:
    case qdos::kFsFlush: // host writes are not buffered here
        break;
    case qdos::kFsPosab:
        cpu.reg[1] = qlseek(fd, cpu.reg[1]);
        break;
    case qdos::kFsPosre: {
        off_t cur = ::lseek(fd, 0, SEEK_CUR);
        cpu.reg[1] = qlseek(fd, static_cast<int64_t>(cur) + cpu.reg[1]);
        break;
    }
    case qdos::kFsMdinf: {
        cpu.reg[1] = 0x7FFF7FFF;
        std::string mount = by_path(ch) ? "kQVFSo    " : chan_mount(ch);
        uint8_t name[10] = {};
        std::memcpy(name, mount.data(), std::min<size_t>(mount.size(), 10));
        put_bytes(cpu.areg(1), name, 10);
        break;
    }
    case qdos::kFsHeads: { // access, type, data space and extra; the version is kept
        header_of(ch, h, kind);
        for (uint32_t i = 4; i < 14; ++i) h[i] = ReadByte(cpu.areg(1) + i);
        store_header(ch, h, kind);
        cpu.reg[1] = (cpu.reg[1] & ~0xFFFF) | 14;
        cpu.set_areg(1, cpu.areg(1) + 14);
        break;
    }
    case qdos::kFsHeadr: {
        uint32_t n = static_cast<uint16_t>(cpu.reg[2]) & ~1u;
        if (n > kHeaderLen) n = kHeaderLen;
        if (n < 4) {
            cpu.reg[0] = QERR_BO;
            break;
        }
        header_of(ch, h, kind);
        store_be32(h, load_be32(h) >= kHeaderLen ? load_be32(h) - kHeaderLen : 0);
        put_bytes(cpu.areg(1), h, n);
        cpu.reg[1] = static_cast<int32_t>(n);
        cpu.set_areg(1, cpu.areg(1) + n);
        break;
    }
    case qdos::kFsLoad: {
        uint32_t n = static_cast<uint32_t>(cpu.reg[2]);
        cpu.reg[0] = QHread(fd, cpu.areg(1), n, false);
        cpu.set_areg(1, cpu.areg(1) + n);
        break;
    }
    case qdos::kFsSave: { // all of it, or an error
        uint32_t left = static_cast<uint32_t>(cpu.reg[2]);
        uint32_t done = 0;
        int err = 0;
        while (left > 0 && !err) {
            uint32_t n = left;
            err = QWrite(fd, cpu.areg(1) + done, n);
            if (!err && n == 0) err = QERR_DF;
            done += n;
            left -= n;
        }
        cpu.reg[0] = err;
        cpu.set_areg(1, cpu.areg(1) + done);
        if (err == QERR_DF) after_drive_full(ch, kind);
        break;
    }
    case qdos::kFsRenam:
        cpu.reg[0] = rename_file(ch, fd, peek_qstr(cpu.areg(1) & kAddressMask, 1024), kind);
        break;
    case qdos::kFsTrunc:
        if (::ftruncate(fd, ::lseek(fd, 0, SEEK_CUR)) != 0) cpu.reg[0] = write_error();
        break;
    case qdos::kFsDate: {
        if (cpu.reg[1] < 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) cpu.reg[0] = zkaperr();
            else cpu.reg[1] = static_cast<int32_t>(ux2qltime(st.st_mtime));
        } else {
            set_date(fd, static_cast<uint32_t>(cpu.reg[1]));
        }
        break;
    }
    case qdos::kFsMkdir: // a file opened by its host path stays a file
        if (by_path(ch)) cpu.reg[0] = QERR_NI;
        else make_directory(ch, fd, kind);
        break;
    case qdos::kFsVers: {
        header_of(ch, h, kind);
        uint32_t version = load_be16(h + 56);
        if (cpu.reg[1] == 0) {
            cpu.reg[1] = static_cast<int32_t>(version);
            break;
        }
        if (cpu.reg[1] == -1) {
            cpu.reg[1] = static_cast<int32_t>(version);
            store_be16(h + 56, version + 1);
        } else {
            store_be16(h + 56, static_cast<uint32_t>(cpu.reg[1]) & 0xFFFF);
        }
        store_header(ch, h, kind);
        break;
    }
    case qdos::kFsXinf:
        extended_info(ch);
        break;
    default:
        cpu.reg[0] = QERR_BP;
        break;
    }
}
