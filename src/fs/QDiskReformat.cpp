// FORMAT on a drive whose medium is an image. The medium keeps its kind (QL5A, QL5B, QLWA,
// microdrive cartridge) and its size, takes the new name and loses every file: the header,
// map and an empty root directory are written over the image, then the medium is loaded
// afresh from what is there. The medium's cache is written back and let go first, so nothing
// of the old medium is written over the new one afterwards.
//
// A cartridge keeps its records and their order, every one rewritten. Its map record goes out
// last, after the others are on the disk: a kill before that leaves the old map over records
// that no longer agree with it, whose blocks then read as bad, never as another file's data.
#include "fs/QDiskReformat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "fs/QDiskFormat.h"
#include "fs/QDiskMdv.h"
#include "fs/QDiskMdvFormat.h"
#include "fs/QDiskMedium.h"
#include "machine/QL_config.h"
#include "machine/full_io.h"
#include "machine/kavo_cfg.h"
#include "machine/qdos_errors.h"

namespace {

// Whether the image `f` is loaded on a drive other than `self`.
bool loaded_elsewhere(const FLP_FCB* f, const FLP_FCB* const* self)
{
    for (const EMUDEV_t& d : qdevs)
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

// A blank cartridge's records with the map's record (`map_record`) written last.
bool write_cartridge(int fd, const std::vector<uint8_t>& bytes, size_t map_record)
{
    const size_t at = map_record * kMdvRecordLen, end = at + kMdvRecordLen;
    return write_range(fd, bytes, 0, at) && write_range(fd, bytes, end, bytes.size())
           && write_range(fd, bytes, at, end);
}

// The sector numbers of the cartridge's records, in their order in the image.
std::vector<uint8_t> cartridge_sectors(const MdvLayout& lay)
{
    std::vector<uint8_t> order(static_cast<size_t>(lay.records));
    for (int s = 0; s < kMdvSectorNumbers; ++s) {
        const int r = lay.record[static_cast<size_t>(s)];
        if (r >= 0 && r < lay.records) order[static_cast<size_t>(r)] = static_cast<uint8_t>(s);
    }
    return order;
}

// The record of a blank cartridge that holds the map.
size_t map_record_of(const std::vector<uint8_t>& bytes)
{
    for (size_t r = 0; r * kMdvRecordLen < bytes.size(); ++r)
        if (bytes[r * kMdvRecordLen + 40] == kMdvMapBlockFile) return r;
    return 0;
}

}  // namespace

int QDiskReformat(int dev, int drive, std::string_view name, uint32_t* good, uint32_t* total)
{
    if (dev < 0 || dev >= kMaxDevices || drive < 0 || drive >= kDrives) return QERR_NF;
    EMUDEV_t& d = qdevs[dev];
    if (!d.mountPoints[drive] || d.Where[drive] != kDriveQLImage) return QERR_NI;
    const std::string path = d.mountPoints[drive];
    FLP_FCB*& slot = d.flpp[drive];
    if (!slot) slot = QFOpenImage(path, false);
    if (!slot) return QERR_FM;
    FLP_FCB* f = slot;
    if (f->file_count > 0 || loaded_elsewhere(f, &slot)) return QERR_IU;
    if (f->readonly) return QERR_RO;
    curr_flpfcb = f;
    const bool cartridge = f->DiskType == microdrive;
    std::vector<uint8_t> fresh;
    if (cartridge) {
        // A new random word tells this cartridge from any other of the same name.
        const auto t = std::chrono::system_clock::now().time_since_epoch().count();
        const uint16_t random = static_cast<uint16_t>(t ^ (t >> 16) ^ ::getpid());
        fresh = make_blank_cartridge(cartridge_sectors(*f->mdv), name.substr(0, 10), random);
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
    curr_flpfcb = nullptr;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return QERR_FF;
    const bool written = cartridge ? write_cartridge(fd, fresh, map_record_of(fresh)) : write_all(fd, fresh);
    ::close(fd);
    if (!written) return QERR_FF;

    slot = QFOpenImage(path);
    if (!slot) return QERR_FF;
    curr_flpfcb = slot;
    *good = static_cast<uint32_t>(free_sectors());
    *total = static_cast<uint32_t>(total_sectors());
    return 0;
}
