// FORMAT on a drive whose medium is an image. The medium keeps its kind (QL5A, QL5B, QLWA,
// microdrive cartridge) and its size, takes the new name and loses every file: the header,
// map and an empty root directory are written over the image, then the medium is loaded
// afresh from what is there. The medium's cache is written back and let go first, so nothing
// of the old medium is written over the new one afterwards.
//
// A cartridge keeps its records and their order, every one of its sectors rewritten (records of
// a dump that are no sector, blank ones or a second copy, are left as they are). Its map record goes out
// last, after the others are on the disk: a kill before that leaves the old map over records
// that no longer agree with it, whose blocks then read as bad, never as another file's data.
#include "media/reformat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "media/format.h"
#include "media/mdv_image.h"
#include "media/mdv_format.h"
#include "media/medium.h"
#include "host/settings.h"
#include "host/full_io.h"
#include "host/drive_table.h"
#include "qdos/errors.h"

namespace {

// Whether the image `f` is loaded on a drive other than `self`.
bool loaded_elsewhere(const FLP_FCB* f, const FLP_FCB* const* self)
{
    for (const EMUDEV_t& d : drives)
        for (const FLP_FCB* const& g : d.flpp)
            if (g && &g != self && g->hostDev == f->hostDev && g->hostIno == f->hostIno) return true;
    return false;
}

// Bytes [from, to) of `bytes` at the same place in the file, then on the disk.
bool write_range(int fd, const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    return write_fully_at(fd, bytes.data() + from, to - from, static_cast<off_t>(from)) &&
           (::fsync(fd) == 0 || errno == EINVAL);
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) { return write_range(fd, bytes, 0, bytes.size()); }

// The cartridge's sectors in the order of their records in the image, and where each record
// is. Records that are no sector of it (blank, or a second copy of one) are not among them.
struct CartridgeRecords {
    std::vector<uint8_t> sectors;
    std::vector<size_t> at;
};

CartridgeRecords cartridge_records(const MdvLayout& lay)
{
    std::vector<std::pair<int, uint8_t>> by_record;
    for (int s = 0; s < kMdvSectorNumbers; ++s) {
        const int r = lay.record[static_cast<size_t>(s)];
        if (r >= 0 && r < lay.records) by_record.emplace_back(r, static_cast<uint8_t>(s));
    }
    std::sort(by_record.begin(), by_record.end());
    CartridgeRecords c;
    for (const auto& [r, s] : by_record) {
        c.sectors.push_back(s);
        c.at.push_back(static_cast<size_t>(r));
    }
    return c;
}

// Record i of a blank cartridge (`bytes`) to its place at[i] in the image; the map's record
// last, once the others are on the disk. Records of the image that are no sector are left.
bool write_cartridge(int fd, const std::vector<uint8_t>& bytes, const std::vector<size_t>& at)
{
    size_t map = 0;
    for (size_t i = 0; i < at.size(); ++i) {
        const uint8_t* rec = bytes.data() + i * kMdvRecordLen;
        if (rec[40] == kMdvMapBlockFile) {
            map = i;
            continue;
        }
        if (!write_fully_at(fd, rec, kMdvRecordLen, static_cast<off_t>(at[i] * kMdvRecordLen))) return false;
    }
    if (::fsync(fd) != 0 && errno != EINVAL) return false;
    return write_fully_at(fd, bytes.data() + map * kMdvRecordLen, kMdvRecordLen, static_cast<off_t>(at[map] * kMdvRecordLen))
           && (::fsync(fd) == 0 || errno == EINVAL);
}

}  // namespace

int image_reformat(int dev, int drive, std::string_view name, uint32_t* good, uint32_t* total)
{
    if (dev < 0 || dev >= kMaxDevices || drive < 0 || drive >= kDrives) return QERR_NF;
    EMUDEV_t& d = drives[dev];
    if (!d.mountPoints[drive] || d.Where[drive] != kDriveQLImage) return QERR_NI;
    const std::string path = d.mountPoints[drive];
    FLP_FCB*& slot = d.flpp[drive];
    if (!slot) slot = QFOpenImage(path, false);
    if (!slot) return QERR_FM;
    FLP_FCB* f = slot;
    if (f->file_count > 0 || loaded_elsewhere(f, &slot)) return QERR_IU;
    if (f->readonly) return QERR_RO;
    current_medium.fcb = f;
    const bool cartridge = f->DiskType == microdrive;
    std::vector<uint8_t> fresh;
    CartridgeRecords records;
    if (cartridge) {
        // A new random word tells this cartridge from any other of the same name.
        const auto t = std::chrono::system_clock::now().time_since_epoch().count();
        const uint16_t random = static_cast<uint16_t>(t ^ (t >> 16) ^ ::getpid());
        records = cartridge_records(*f->mdv);
        fresh = make_blank_cartridge(records.sectors, name.substr(0, 10), random);
    } else {
        NewMedium kind = NewMedium::qlwa;
        if (f->DiskType == floppyDD) kind = NewMedium::ql5a;
        else if (f->DiskType == floppyHD) kind = NewMedium::ql5b;
        const uint32_t sectors = static_cast<uint32_t>(total_sectors());
        const size_t limit = f->DiskType == qlwa ? 20 : 10;
        fresh = make_empty_medium(kind, std::string(name.substr(0, limit)), sectors);
    }
    if (fresh.empty()) return QERR_FF;

    // The old medium goes out as it stands (its lock with it) before the new one is written.
    QFCloseImage(f);
    slot = nullptr;
    current_medium.fcb = nullptr;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return QERR_FF;
    const bool written = cartridge ? write_cartridge(fd, fresh, records.at) : write_all(fd, fresh);
    ::close(fd);
    if (!written) return QERR_FF;

    slot = QFOpenImage(path);
    if (!slot) return QERR_FF;
    current_medium.fcb = slot;
    *good = static_cast<uint32_t>(free_sectors());
    *total = static_cast<uint32_t>(total_sectors());
    return 0;
}
