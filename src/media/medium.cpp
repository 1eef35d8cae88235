// QL-format medium images: opening, format recognition, sector addressing and the sector
// cache with its locked header and map entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/log.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "media/check.h"
#include "media/medium.h"
#include "media/mdv_image.h"
#include "host/full_io.h"

CurrentMedium current_medium;

namespace {

// Interleave tables written by the QL's own format routines; a medium whose table is not a
// permutation of its cylinder's sectors is read with these instead.
constexpr uint8_t format_table_dd[36] = {
    0x00, 0x03, 0x06, 0x80, 0x83, 0x86, 0x01, 0x04, 0x07, 0x81, 0x84, 0x87, 0x02, 0x05, 0x08, 0x82, 0x85, 0x88,
    0x00, 0x06, 0x0C, 0x01, 0x07, 0x0D, 0x02, 0x08, 0x0E, 0x03, 0x09, 0x0F, 0x04, 0x0A, 0x10, 0x05, 0x0B, 0x11};
constexpr uint8_t format_table_hd[36] = {
    0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x80, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x8E, 0x90,
    0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x81, 0x83, 0x85, 0x87, 0x89, 0x8B, 0x8D, 0x8F, 0x91};

constexpr int kFloppyMap = 0x60;  // first 3-byte block map entry
constexpr int kWinMap = 0x40;     // first 2-byte group link

bool floppy(const FLP_FCB* f) { return f->DiskType != qlwa; }
unsigned hw(const FLP_FCB* f, int off) { return load_be16(f->qdh + off); }

// Loading a floppy: the logical-to-physical table must name every sector of a cylinder
// exactly once (sector within track + side x sectors per track), and logical sector
// 0 must be physical sector 0, where the header was read from: a table that put it elsewhere
// would write the header over another sector and another sector over the header. A cylinder
// is one track or one on each side; with any other geometry, or with a table that does not
// fit its own geometry, two logical sectors would share a physical one. A bad table of the
// standard geometry is replaced by the default one; false when the medium cannot be read.
bool check_sector_table(FLP_FCB* f)
{
    const bool hd = f->DiskType == floppyHD;
    const int standard_cyl = hd ? 36 : 18;
    const int standard_track = hd ? 18 : 9;
    const int spt = static_cast<int>(hw(f, 0x1A)), spc = static_cast<int>(hw(f, 0x1C));
    if (spc != spt && spc != 2 * spt) return false;
    bool seen[36] = {};
    bool ok = f->qdh[0x28] == 0;
    for (int i = 0; i < spc && ok; ++i) {
        const uint8_t t = f->qdh[0x28 + i];
        const int s = t & 0x7F;
        const int idx = s + ((t & 0x80) ? spt : 0);
        if (s >= spt || idx >= spc || seen[idx]) ok = false;
        else seen[idx] = true;
    }
    if (ok) return true;
    if (spt != standard_track || spc != standard_cyl) return false;
    std::memcpy(f->qdh + 0x28, hd ? format_table_hd : format_table_dd, 36);
    return true;
}

// The header's geometry, checked before any of it is used to address the image. Returns
// the number of header and map sectors (before the QL5B doubling), or 0 when the header
// cannot describe a real medium.
int checked_map_sectors(FLP_FCB* f)
{
    if (floppy(f)) {
        const unsigned total = hw(f, 0x18), spt = hw(f, 0x1A), spc = hw(f, 0x1C), spb = hw(f, 0x20);
        const unsigned cyl_max = f->DiskType == floppyHD ? 36 : 18;  // entries in the sector table
        if (spb == 0 || spt == 0 || spc == 0 || spc > cyl_max || spt > spc || total < spc) return 0;
        if (hw(f, 0x14) > total || hw(f, 0x24) > kSectorSize) return 0;
        const uint32_t dir = hw(f, 0x22) * 512u + hw(f, 0x24);
        if (dir < 64 || dir % 64 != 0 || dir > total * 512u) return 0;
        const int ms = static_cast<int>((total * 3 / spb + 96) / kSectorSize);
        if (ms < 1 || static_cast<unsigned>(ms) > total) return 0;
        return ms;
    }
    const unsigned spg = hw(f, 0x22), groups = hw(f, 0x2A), ms = hw(f, 0x2E);
    if (spg == 0 || groups < 2 || hw(f, 0x2C) > groups) return 0;
    // Sector numbers are ints: groups x sectors per group must be one.
    if (static_cast<uint64_t>(groups) * spg > INT32_MAX) return 0;
    if (ms < 1 || kWinMap + 2u * groups > ms * 512u || ms > groups * spg) return 0;
    if (hw(f, 0x32) >= groups) return 0;
    const unsigned root = hw(f, 0x34);
    if (root == 0 || root >= groups) return 0;
    const uint32_t rlen = load_be32(f->qdh + 0x36);
    if (rlen < 64 || rlen % 64 != 0 || rlen / 512 > static_cast<uint32_t>(groups) * spg) return 0;
    return static_cast<int>(ms);
}

// Number of usable floppy map entries: one per block, but never more than the map sectors
// hold (a header can claim more blocks than its map has room for).
int floppy_entries(const FLP_FCB* f)
{
    const int blocks = static_cast<int>(hw(f, 0x18) / hw(f, 0x20));
    const int room = static_cast<int>((f->fatSectors * kSectorSize - kFloppyMap) / 3);
    return blocks < room ? blocks : room;
}

// Sectors holding the header and the map entries in use. They are reached through qdh only:
// a file whose map entry or chain claims one of them is damaged, and handing such a sector
// out as file data would let a write change the geometry every other sector is found by.
int header_extent(const FLP_FCB* f)
{
    const int bytes = floppy(f) ? kFloppyMap + 3 * floppy_entries(f) : kWinMap + 2 * static_cast<int>(hw(f, 0x2A));
    return (bytes + kSectorSize - 1) / kSectorSize;
}

bool unrecognised(FLP_FCB* f)
{
    std::printf("unrecognised format, not a QDOS medium?\n");
    std::fflush(stdout);
    delete f;
    return false;
}

ssize_t read_retry(int fd, uint8_t* p, size_t n)
{
    ssize_t r;
    do r = ::read(fd, p, n);
    while (r < 0 && (errno == EINTR || errno == EAGAIN));
    return r;
}

// A microdrive cartridge: its records are checked and its map is turned into the header and
// map sectors of the floppy-style view, locked in the cache like a floppy's.
bool load_cartridge(FLP_FCB* f, bool check, const std::string& label, const std::string& path)
{
    std::vector<uint8_t> head;
    switch (MdvLoad(f, head, label, path)) {
    case MdvLoadResult::loaded: break;
    case MdvLoadResult::notRecords: return unrecognised(f);
    case MdvLoadResult::refused: delete f; return false;
    }
    f->DiskType = microdrive;
    f->fatSectors = kMdvHeaderSectors;
    f->bufcount = kMdvHeaderSectors + 9;
    f->buffer.assign(static_cast<size_t>(f->bufcount) * kSectorSize, 0);
    f->si.assign(f->bufcount, sectorInfo{});
    f->qdh = f->buffer.data();
    std::memcpy(f->qdh, head.data(), head.size());
    for (uint32_t s = 0; s < f->fatSectors; ++s) f->si[s] = sectorInfo{0, static_cast<int>(s), FileNum{}, 0, 0, 1, 0};
    std::memcpy(f->diskDirLength, f->qdh + 0x22, 4);
    f->onDisk.assign(f->qdh, f->qdh + static_cast<size_t>(f->fatSectors) * kSectorSize);
    f->isValid = 1;
    if (check && !f->readonly) {
        FLP_FCB* saved = current_medium.fcb;
        current_medium.fcb = f;
        CheckMedium();
        current_medium.fcb = saved;
    }
    return true;
}

// Loads header and map into the cache and recognises the medium.
bool load_medium(FLP_FCB* f, bool check, const std::string& label, const std::string& path)
{
    uint8_t first[kSectorSize];
    if (::lseek(f->refNum, 0, SEEK_SET) != 0 || read_retry(f->refNum, first, kSectorSize) != kSectorSize)
        return unrecognised(f);
    if (first[0] != 'Q' || first[1] != 'L') return load_cartridge(f, check, label, path);
    if (first[2] == '5' && first[3] == 'A') f->DiskType = floppyDD;
    else if (first[2] == '5' && first[3] == 'B') f->DiskType = floppyHD;
    else if (first[2] == 'W' && first[3] == 'A') f->DiskType = qlwa;
    else return unrecognised(f);

    f->qdh = first;
    int ms = checked_map_sectors(f);
    f->qdh = nullptr;
    if (ms == 0) return unrecognised(f);
    // The count is a word on the medium: up to 0xFFFF sectors, which no signed 16-bit
    // number holds. All of it stays unsigned from here on.
    const uint32_t map_sectors = f->DiskType == floppyHD ? 2u * static_cast<uint32_t>(ms) : static_cast<uint32_t>(ms);
    f->bufcount = static_cast<uint32_t>(ms) + 9;
    if (map_sectors + 2 > f->bufcount) return unrecognised(f);
    f->fatSectors = map_sectors;
    f->buffer.assign(static_cast<size_t>(f->bufcount) * kSectorSize, 0);
    f->si.assign(f->bufcount, sectorInfo{});
    f->qdh = f->buffer.data();
    std::memcpy(f->qdh, first, kSectorSize);
    if (floppy(f) && !check_sector_table(f)) return unrecognised(f);

    FLP_FCB* saved = current_medium.fcb;
    current_medium.fcb = f;
    bool ok = true;
    for (uint32_t s = 1; s < map_sectors && ok; ++s) ok = LoadLogSector(static_cast<int>(s), f->qdh + s * kSectorSize) == 0;
    current_medium.fcb = saved;
    if (!ok) return unrecognised(f);
    for (uint32_t s = 0; s < map_sectors; ++s) f->si[s] = sectorInfo{0, static_cast<int>(s), FileNum{}, 0, 0, 1, 0};
    std::memcpy(f->diskDirLength, f->qdh + (floppy(f) ? 0x22 : 0x36), 4);
    // What the medium holds, the header as it was read (before a default sector table).
    f->onDisk.assign(f->qdh, f->qdh + static_cast<size_t>(map_sectors) * kSectorSize);
    std::memcpy(f->onDisk.data(), first, kSectorSize);
    f->isValid = 1;
    // What the files own decides what is free: the map is checked against the directories
    // and mended where an interrupted write left it behind.
    if (check && !f->readonly) {
        current_medium.fcb = f;
        CheckMedium();
        current_medium.fcb = saved;
    }
    return true;
}

}  // namespace

FLP_FCB::~FLP_FCB()
{
    if (refNum < 0) return;
    ::close(refNum);
}

namespace {

// An image is a plain file or a block device (a real drive). Anything else named as one (a
// directory, a FIFO whose reads would wait for ever, a character device such as /dev/zero)
// is refused before anything is read from it or its mode touched.
bool image_kind(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

int open_image(const std::string& path, int mode)
{
    // Non-blocking, so that a FIFO in the image's place does not stop the open itself.
    const int fd = ::open(path.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !image_kind(st)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

FLP_FCB* QFOpenImage(const std::string& path, bool check, const char* drive)
{
    struct stat st {};
    const bool have_stat = ::stat(path.c_str(), &st) == 0;
    if (!have_stat) std::perror("could not stat file/device");
    if (have_stat && !image_kind(st)) {
        std::fprintf(stderr, "file/device not available: %s is not a file or block device\n", path.c_str());
        return nullptr;
    }
    const bool isdev = have_stat && S_ISBLK(st.st_mode);
    bool readonly = false;
    int fd = open_image(path, O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = open_image(path, O_RDONLY);
        readonly = true;
    }
    if (fd < 0) {
        std::perror("file/device not available");
        return nullptr;
    }
    auto* f = new FLP_FCB;
    f->refNum = fd;
    f->isdev = isdev;
    f->readonly = readonly;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0) {
        f->hostDev = static_cast<uint64_t>(opened.st_dev);
        f->hostIno = static_cast<uint64_t>(opened.st_ino);
    }
    if (!readonly) {
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        lk.l_start = 0;
        lk.l_len = 1024;
        // A lock of the open file description: it never touches the image's mode, and it
        // goes with this descriptor alone (a record lock would go with the first close of
        // any descriptor of the file in this process, and is not seen by this process's
        // other opens).
        if (::fcntl(fd, F_OFD_SETLK, &lk) != 0) {
            if (!isdev) {
                std::perror("could not lock file/device");
                delete f;
                return nullptr;
            }
            std::perror("warning - could not lock file/device");
        }
    }
    // Messages about the medium name the drive and the image's file.
    const std::string file = path.substr(path.find_last_of('/') + 1);
    const std::string label = drive && *drive ? std::string(drive) + ": " + file : file;
    return load_medium(f, check, label, path) ? f : nullptr;
}

void QFCloseImage(FLP_FCB* f)
{
    if (!f) return;
    FLP_FCB* saved = current_medium.fcb;
    current_medium.fcb = f;
    if (!f->readonly) FlushSectors();
    current_medium.fcb = saved == f ? nullptr : saved;
    delete f;
}

int sectors_per_block() { return static_cast<int>(hw(current_medium.fcb, floppy(current_medium.fcb) ? 0x20 : 0x22)); }

int total_blocks()
{
    return floppy(current_medium.fcb) ? floppy_entries(current_medium.fcb) : static_cast<int>(hw(current_medium.fcb, 0x2A));
}

int total_sectors()
{
    const FLP_FCB* f = current_medium.fcb;
    // A cartridge owns the sectors it has records for.
    if (f->DiskType == microdrive) return f->mdv->sectors;
    return floppy(f) ? static_cast<int>(hw(f, 0x18)) : static_cast<int>(hw(f, 0x2A) * hw(f, 0x22));
}

int free_sectors()
{
    const FLP_FCB* f = current_medium.fcb;
    return floppy(f) ? static_cast<int>(hw(f, 0x14)) : static_cast<int>(hw(f, 0x2C) * hw(f, 0x22));
}

uint32_t root_flen()
{
    const FLP_FCB* f = current_medium.fcb;
    return floppy(f) ? hw(f, 0x22) * 512u + hw(f, 0x24) : load_be32(f->qdh + 0x36);
}

std::string medium_name()
{
    const FLP_FCB* f = current_medium.fcb;
    std::string name;
    if (floppy(f)) {
        name.assign(reinterpret_cast<const char*>(f->qdh + 0x04), 10);
    } else {
        unsigned len = hw(f, 0x04);
        if (len > 10) len = 10;
        name.assign(reinterpret_cast<const char*>(f->qdh + 0x06), len);
    }
    name.resize(10, ' ');
    return name;
}

std::string medium_label()
{
    const FLP_FCB* f = current_medium.fcb;
    std::string name;
    if (floppy(f)) {
        name.assign(reinterpret_cast<const char*>(f->qdh + 0x04), 10);
    } else {
        const unsigned len = std::min(hw(f, 0x04), 20u);
        name.assign(reinterpret_cast<const char*>(f->qdh + 0x06), len);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

long long sector_offset(int n)
{
    const FLP_FCB* f = current_medium.fcb;
    // A cartridge's sectors are records, found through its own layout.
    if (f->DiskType == microdrive || n < 0 || n >= total_sectors()) return -1;
    if (!floppy(f)) return static_cast<long long>(n) * kSectorSize;
    const int spc = static_cast<int>(hw(f, 0x1C)), spt = static_cast<int>(hw(f, 0x1A));
    const int skew = static_cast<int>(hw(f, 0x26));
    const int c = n / spc;
    const uint8_t t = f->qdh[0x28 + n % spc];
    const long long phys = (static_cast<long long>(c) * skew + (t & 0x7F)) % spt
                           + static_cast<long long>(c) * spc + ((t & 0x80) ? spt : 0);
    // A table entry with side 1 on a one-sided geometry, or a last cylinder the medium does
    // not have in full, would address beyond the medium's sectors.
    if (phys >= total_sectors()) return -1;
    return phys * kSectorSize;
}

int LoadLogSector(int n, uint8_t* into)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return kErrNoMedium;
    if (f->DiskType == microdrive) return MdvReadSector(f, n, into);
    const long long off = sector_offset(n);
    if (off < 0) return QERR_FM;
    if (::lseek(f->refNum, off, SEEK_SET) != off) {
        std::perror("DiskRead:lseek");
        return -1;
    }
    const ssize_t r = read_retry(f->refNum, into, kSectorSize);
    if (r < 0) {
        std::perror("DiskRead:read");
        return -1;
    }
    // A truncated image: the part of a sector that is present is used, a sector wholly past
    // the end of the file does not exist.
    if (r == 0) return QERR_FM;
    if (r < kSectorSize) std::memset(into + r, 0, kSectorSize - r);
    return 0;
}

int WriteLogSector(int n, const uint8_t* from)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return kErrNoMedium;
    if (f->readonly) return QERR_RO;
    if (f->DiskType == microdrive) return MdvWriteSector(f, n, from);
    const long long off = sector_offset(n);
    if (off < 0) return QERR_FM;
    if (floppy(f)) store_be32(f->qdh + 0x10, load_be32(f->qdh + 0x10) + 1);
    if (::lseek(f->refNum, off, SEEK_SET) != off) {
        std::perror("DiskWrite:lseek");
        return -1;
    }
    // The whole sector or an error: a sector half written would leave the medium in a state
    // that no order of writes allows for.
    return write_fully(f->refNum, from, kSectorSize) ? 0 : -1;
}

uint8_t* GetSector(int n, const FileNum& file, int entry)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) {
        current_medium.error = kErrNoMedium;
        return nullptr;
    }
    if (n < header_extent(f)) {
        current_medium.error = QERR_FM;
        return nullptr;
    }
    for (uint32_t k = 0; k < f->bufcount; ++k) {
        if (!f->si[k].free && f->si[k].logSector == n) {
            f->si[k].time = ++f->counter;
            current_medium.error = 0;
            return f->buffer.data() + k * kSectorSize;
        }
    }
    // Replace a free entry, else the least recently used unlocked one.
    int victim = -1;
    for (int k = 0; k < static_cast<int>(f->bufcount); ++k) {
        const sectorInfo& e = f->si[k];
        if (e.locked) continue;
        if (e.free) {
            victim = k;
            break;
        }
        if (victim < 0 || e.time < f->si[victim].time) victim = k;
    }
    uint8_t* buf = f->buffer.data() + victim * kSectorSize;
    sectorInfo& e = f->si[victim];
    // A changed directory sector may claim groups whose links are not on the medium yet:
    // everything goes out in order first. Data sectors may go at once.
    if (!e.free && e.changed && e.dir && !f->readonly) FlushSectors();
    if (!e.free && e.changed) WriteLogSector(e.logSector, buf);
    e.changed = 0;
    e.dir = 0;
    const int err = LoadLogSector(n, buf);
    if (err) {
        e.free = 1;
        current_medium.error = err;
        return nullptr;
    }
    e.logSector = n;
    e.fileNum = file;
    (void)entry;
    e.time = ++f->counter;
    e.free = 0;
    current_medium.error = 0;
    return buf;
}

void PutSector(const uint8_t* sector)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return;
    const uint8_t* base = f->buffer.data();
    if (sector < base || sector >= base + f->buffer.size()) return;
    const size_t k = static_cast<size_t>(sector - base) / kSectorSize;
    f->si[k].changed = 1;
    f->si[k].time = ++f->counter;
    f->userChanged = true;
}

int group_link(int g)
{
    const int groups = static_cast<int>(hw(current_medium.fcb, 0x2A));
    if (g <= 0 || g >= groups) return -1;
    const int next = static_cast<int>(hw(current_medium.fcb, kWinMap + 2 * g));
    return next < groups ? next : -1;
}

int chain_length(int g)
{
    const int groups = static_cast<int>(hw(current_medium.fcb, 0x2A));
    int n = 0;
    while (g != 0) {
        if (++n > groups) return -1;  // more links than groups: the chain loops
        g = group_link(g);
        if (g < 0) return -1;
    }
    return n;
}

uint8_t* GetFileSector(const FileNum& file, int entry, int n)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) {
        current_medium.error = kErrNoMedium;
        return nullptr;
    }
    if (n < 0) {
        current_medium.error = kErrNotMapped;
        return nullptr;
    }
    const int spb = sectors_per_block();
    int sector = -1;
    if (floppy(f)) {
        const int pairs = total_blocks() & ~1;
        const int block = n / spb;
        if (pairs >= 2 && block < 0x1000 && file.file >= 0 && file.file < 0x1000) {
            const uint32_t want = (static_cast<uint32_t>(file.file) << 12) | static_cast<uint32_t>(block);
            for (int i = 0; i < pairs; ++i) {
                const uint8_t* m = f->qdh + kFloppyMap + 3 * i;
                if ((static_cast<uint32_t>(m[0]) << 16 | static_cast<uint32_t>(m[1]) << 8 | m[2]) == want) {
                    sector = i * spb + n % spb;
                    break;
                }
            }
        }
    } else {
        const int groups = static_cast<int>(hw(f, 0x2A));
        int g = file.file;
        int steps = n / spb;
        if (g <= 0 || g >= groups) {
            current_medium.error = QERR_FM;
            return nullptr;
        }
        // At most groups-1 links can be followed before a chain must repeat a group.
        if (steps >= groups) steps = -1;
        while (steps > 0 && g > 0) {
            g = group_link(g);
            --steps;
        }
        if (g < 0) {
            current_medium.error = QERR_FM;
            return nullptr;
        }
        if (steps == 0 && g > 0) sector = g * spb + n % spb;
    }
    if (sector < 0) {
        current_medium.error = kErrNotMapped;
        return nullptr;
    }
    uint8_t* p = GetSector(sector, file, entry);
    if (!p && current_medium.error == 0) current_medium.error = QERR_FM;
    return p;
}

namespace {

// Offset and size of the root directory's length in the header.
int dir_length_at(const FLP_FCB* f) { return floppy(f) ? 0x22 : 0x36; }

// Whether header or map sector s differs from what the medium holds.
bool differs(const FLP_FCB* f, uint32_t s)
{
    return std::memcmp(f->qdh + s * kSectorSize, f->onDisk.data() + s * kSectorSize, kSectorSize) != 0;
}

int write_fat_sector(FLP_FCB* f, uint32_t s)
{
    const int err = WriteLogSector(static_cast<int>(s), f->qdh + s * kSectorSize);
    if (err) return err;
    std::memcpy(f->onDisk.data() + s * kSectorSize, f->qdh + s * kSectorSize, kSectorSize);
    f->si[s].changed = 0;
    return 0;
}

// Writes the map sectors past the header that differ from the medium: the map is changed in
// place, not always through a marked sector. A header may claim a far larger map (up to
// 0xFFFF sectors, 32 MB) whose tail holds no entries; its groups are ordinary data, written
// when a file changed them.
int write_map(FLP_FCB* f)
{
    if (!f->userChanged) return 0;
    const uint32_t used = static_cast<uint32_t>(header_extent(f));
    for (uint32_t s = 1; s < f->fatSectors; ++s) {
        if (s < used ? !differs(f, s) : !f->si[s].changed) continue;
        if (const int err = write_fat_sector(f, s)) return err;
    }
    return 0;
}

// The header, when it differs from the medium's (a floppy's update count goes up as it is
// written).
int write_header(FLP_FCB* f)
{
    if (f->userChanged && differs(f, 0))
        if (const int err = write_fat_sector(f, 0)) return err;
    f->si[0].changed = 0;
    std::memcpy(f->diskDirLength, f->qdh + dir_length_at(f), 4);
    return 0;
}

// Writes the changed cache entries past the header and map, the directory sectors or the
// others.
int write_cached(FLP_FCB* f, bool dirs)
{
    for (uint32_t k = f->fatSectors; k < f->bufcount; ++k) {
        sectorInfo& e = f->si[k];
        if (e.free || !e.changed || (e.dir != 0) != dirs) continue;
        const int err = WriteLogSector(e.logSector, f->buffer.data() + k * kSectorSize);
        if (err) return err;
        e.changed = 0;
    }
    return 0;
}

// The header as it may go out before the map and the directories: with the root directory's
// length as the medium has it (the length goes out after the group it needs), and, while the
// check's mended free space is not yet on the medium, with no free chain at all, so that no
// chain the header names runs through links half rewritten.
int write_early_header(FLP_FCB* f)
{
    const int at = dir_length_at(f);
    const bool empty_chain = f->repairPending && !floppy(f);
    uint8_t saved[kSectorSize];
    std::memcpy(saved, f->qdh, kSectorSize);
    std::memcpy(f->qdh + at, f->diskDirLength, 4);
    if (empty_chain) {
        store_be16(f->qdh + 0x32, 0);
        store_be16(f->qdh + 0x2C, 0);
    }
    int err = write_header(f);
    // Only the fields lent to the write go back: a floppy's update count stays as counted.
    std::memcpy(f->qdh + at, saved + at, 4);
    if (empty_chain) {
        std::memcpy(f->qdh + 0x2C, saved + 0x2C, 2);
        std::memcpy(f->qdh + 0x32, saved + 0x32, 2);
    }
    return err;
}

}  // namespace

int WriteBlock0()
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return kErrNoMedium;
    if (f->readonly) return QERR_RO;
    // Free space the check mended goes out in the order that makes it safe.
    if (f->repairPending) return FlushSectors();
    if (int err = write_map(f)) return err;
    return write_header(f);
}

int FlushSectors()
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return kErrNoMedium;
    if (!f->userChanged) return 0;
    if (int err = write_cached(f, false)) return err;
    // Between flushes groups only leave the free chain (deletions and truncations write at
    // once), so the chain the header now names is a part of the one on the medium.
    if (int err = write_early_header(f)) return err;
    if (int err = write_map(f)) return err;
    if (int err = write_cached(f, true)) return err;
    if (int err = write_header(f)) return err;
    if (f->repairPending) {
        f->repairPending = false;
        log_message(kNotice, "medium %s: free space rebuilt from the files", medium_label().c_str());
    }
    return 0;
}

int WriteCachedSector(const uint8_t* sector)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return kErrNoMedium;
    const uint8_t* base = f->buffer.data();
    if (sector < base || sector >= base + f->buffer.size()) return QERR_BP;
    const size_t k = static_cast<size_t>(sector - base) / kSectorSize;
    sectorInfo& e = f->si[k];
    if (e.free) return 0;
    const int err = k == 0 ? write_header(f) : WriteLogSector(e.logSector, base + k * kSectorSize);
    if (!err) e.changed = 0;
    return err;
}

void MarkDirSector(const uint8_t* sector)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return;
    const uint8_t* base = f->buffer.data();
    if (sector < base || sector >= base + f->buffer.size()) return;
    const size_t k = static_cast<size_t>(sector - base) / kSectorSize;
    if (k >= f->fatSectors) f->si[k].dir = 1;
}

namespace {

// Marks the header or map sector holding byte `off` of the header area as changed.
void mark_map_byte(int off)
{
    FLP_FCB* f = current_medium.fcb;
    const uint32_t s = static_cast<uint32_t>(off) / kSectorSize;
    if (s < f->fatSectors) f->si[s].changed = 1;
    f->userChanged = true;
}

// The header changed (a count, a chain head).
void mark_header(FLP_FCB* f)
{
    f->si[0].changed = 1;
    f->userChanged = true;
}

void set_link(int g, int next)
{
    store_be16(current_medium.fcb->qdh + kWinMap + 2 * g, static_cast<uint32_t>(next));
    mark_map_byte(kWinMap + 2 * g);
}

// Last group of the chain from g, or -1 when the chain loops or leaves the medium.
int chain_tail(int g)
{
    const int groups = static_cast<int>(hw(current_medium.fcb, 0x2A));
    for (int steps = 0; steps < groups; ++steps) {
        const int next = group_link(g);
        if (next < 0) return -1;
        if (next == 0) return g;
        g = next;
    }
    return -1;
}

uint32_t map_value(const uint8_t* m) { return static_cast<uint32_t>(m[0]) << 16 | static_cast<uint32_t>(m[1]) << 8 | m[2]; }

}  // namespace

uint8_t* GetFreeBlock(const FileNum& file, int entry, int block)
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) {
        current_medium.error = kErrNoMedium;
        return nullptr;
    }
    const int spb = sectors_per_block();
    if (floppy(f)) {
        const int pairs = total_blocks() & ~1;
        const unsigned free_sectors = hw(f, 0x14);
        // A cartridge's map holds file and block in a byte each.
        const bool cartridge = f->DiskType == microdrive;
        const int max_file = cartridge ? kMdvMaxFiles : 0x1000, max_block = cartridge ? kMdvMaxBlocks : 0x1000;
        if (free_sectors == 0 || pairs < 2 || block < 0 || block >= max_block || file.file < 0 || file.file >= max_file) {
            current_medium.error = QERR_DF;
            return nullptr;
        }
        const uint32_t v = static_cast<uint32_t>(file.file) << 12 | static_cast<uint32_t>(block);
        // On a cartridge, a block the map already gives the file (a directory longer on the
        // medium than its length says) is that one again: a second sector for it would leave
        // the map naming two, and the cartridge could not be read again.
        for (int i = 0; cartridge && i < pairs; ++i)
            if (map_value(f->qdh + kFloppyMap + 3 * i) == v && i * spb >= header_extent(f)) return GetSector(i * spb, file, entry);
        for (int i = 0; i < pairs; ++i) {
            uint8_t* m = f->qdh + kFloppyMap + 3 * i;
            if (m[0] != 0xFD || i * spb < header_extent(f)) continue;
            // The block is read while the map still calls it free: what it held before is
            // nobody's, whatever state it is in. The map changes only once it is in the cache.
            uint8_t* sector = GetSector(i * spb, file, entry);
            if (!sector) return nullptr;
            m[0] = static_cast<uint8_t>(v >> 16);
            m[1] = static_cast<uint8_t>(v >> 8);
            m[2] = static_cast<uint8_t>(v);
            store_be16(f->qdh + 0x14, free_sectors > static_cast<unsigned>(spb) ? free_sectors - spb : 0);
            mark_header(f);
            mark_map_byte(kFloppyMap + 3 * i);
            mark_map_byte(kFloppyMap + 3 * i + 2);
            return sector;
        }
        current_medium.error = QERR_DF;  // the free count claimed room the map does not have
        return nullptr;
    }
    // The file's chain is checked before anything changes; the free chain's head is checked
    // as it is taken.
    const int head = static_cast<int>(hw(f, 0x32));
    const int tail = chain_tail(file.file);
    if (hw(f, 0x2C) != 0 && head != 0 && (tail < 0 || tail == head)) {
        current_medium.error = QERR_FM;
        return nullptr;
    }
    const int g = TakeFreeGroup();
    if (g < 0) return nullptr;
    set_link(tail, g);
    return GetSector(g * spb, file, entry);
}

int KillFileTail(const FileNum& file, int entry, int keep_sectors)
{
    (void)entry;
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty()) return kErrNoMedium;
    const int spb = sectors_per_block();
    int keep = (keep_sectors + spb - 1) / spb;
    // A release goes out at once and in its own order: whatever is pending first (the file's
    // shorter length among it), then the map, then the header. Blocks freed only in memory
    // could be handed to another file whose data would then land in this one's on the medium.
    if (!f->readonly) FlushSectors();
    if (floppy(f)) {
        const int pairs = total_blocks() & ~1;
        const unsigned total = hw(f, 0x18);
        bool freed = false;
        for (int i = 0; i < pairs; ++i) {
            uint8_t* m = f->qdh + kFloppyMap + 3 * i;
            if (m[0] == 0xFD) continue;
            const uint32_t v = map_value(m);
            if (static_cast<int>(v >> 12) != file.file || static_cast<int>(v & 0xFFF) < keep) continue;
            m[0] = 0xFD;
            const unsigned free_sectors = hw(f, 0x14) + static_cast<unsigned>(spb);
            store_be16(f->qdh + 0x14, free_sectors < total ? free_sectors : total);
            mark_header(f);
            freed = true;
        }
        return freed ? WriteBlock0() : 0;
    }
    if (keep < 1) keep = 1;
    int last = file.file;
    if (group_link(last) < 0) return QERR_FM;
    for (int k = 1; k < keep; ++k) {
        const int next = group_link(last);
        if (next < 0) return QERR_FM;
        if (next == 0) return 0;  // the chain is not that long
        last = next;
    }
    const int first_freed = group_link(last);
    if (first_freed < 0) return QERR_FM;
    if (first_freed == 0) return 0;
    const int count = chain_length(first_freed);
    const int tail = chain_tail(first_freed);
    if (count < 0 || tail < 0) return QERR_FM;
    set_link(tail, static_cast<int>(hw(f, 0x32)));
    store_be16(f->qdh + 0x32, static_cast<uint32_t>(first_freed));
    set_link(last, 0);
    const unsigned free_groups = hw(f, 0x2C) + static_cast<unsigned>(count);
    store_be16(f->qdh + 0x2C, free_groups < hw(f, 0x2A) ? free_groups : hw(f, 0x2A));
    mark_header(f);
    return f->readonly ? 0 : WriteBlock0();
}

int TakeFreeGroup()
{
    FLP_FCB* f = current_medium.fcb;
    const int head = static_cast<int>(hw(f, 0x32));
    if (hw(f, 0x2C) == 0 || head == 0) {
        current_medium.error = QERR_DF;
        return -1;
    }
    const int next_free = group_link(head);
    if (next_free < 0 || head * sectors_per_block() < header_extent(f)) {
        current_medium.error = QERR_FM;
        return -1;
    }
    store_be16(f->qdh + 0x32, static_cast<uint32_t>(next_free));
    set_link(head, 0);
    store_be16(f->qdh + 0x2C, hw(f, 0x2C) - 1);
    mark_header(f);
    return head;
}

int ReleaseChain(int first)
{
    FLP_FCB* f = current_medium.fcb;
    const int count = chain_length(first);
    const int tail = count > 0 ? chain_tail(first) : -1;
    if (count <= 0 || tail < 0) return QERR_FM;
    set_link(tail, static_cast<int>(hw(f, 0x32)));
    store_be16(f->qdh + 0x32, static_cast<uint32_t>(first));
    const unsigned free_groups = hw(f, 0x2C) + static_cast<unsigned>(count);
    store_be16(f->qdh + 0x2C, free_groups < hw(f, 0x2A) ? free_groups : hw(f, 0x2A));
    mark_header(f);
    return 0;
}
