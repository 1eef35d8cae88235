// FORMAT on a drive whose medium is an image. The medium keeps its kind (QL5A, QL5B, QLWA)
// and its size, takes the new name and loses every file: the header, map and an empty root
// directory are written over the image, then the medium is loaded afresh from what is there.
// The medium's cache is written back and let go first, so nothing of the old medium is
// written over the new one afterwards.
#include "fs/QDiskReformat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/QDiskFormat.h"
#include "fs/QDiskMedium.h"
#include "machine/QL_config.h"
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

bool write_all(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return ::fsync(fd) == 0 || errno == EINVAL;
}

}  // namespace

int QDiskReformat(int dev, int drive, std::string_view name, uint32_t* good, uint32_t* total)
{
    if (dev < 0 || dev >= kMaxDevices || drive < 0 || drive >= kDrives) return QERR_NF;
    EMUDEV_t& d = qdevs[dev];
    if (!d.mountPoints[drive] || d.Where[drive] != kDriveQLImage) return QERR_NI;
    const std::string path = d.mountPoints[drive];
    FLP_FCB*& slot = d.flpp[drive];
    if (!slot) slot = QFOpenImage(path, ZKD.strict_lock != 0, false);
    if (!slot) return QERR_FM;
    FLP_FCB* f = slot;
    if (f->file_count > 0 || loaded_elsewhere(f, &slot)) return QERR_IU;
    if (f->readonly) return QERR_RO;
    // A cartridge's records are not made here: the image is left as it is.
    if (f->DiskType == microdrive) return QERR_NI;
    curr_flpfcb = f;
    NewMedium kind = NewMedium::qlwa;
    if (f->DiskType == floppyDD) kind = NewMedium::ql5a;
    else if (f->DiskType == floppyHD) kind = NewMedium::ql5b;
    const uint32_t sectors = static_cast<uint32_t>(total_sectors());
    const size_t limit = f->DiskType == qlwa ? 20 : 10;
    const std::vector<uint8_t> fresh = make_empty_medium(kind, std::string(name.substr(0, limit)), sectors);
    if (fresh.empty()) return QERR_FF;

    // The old medium goes out as it stands (its lock with it) before the new one is written.
    QFCloseImage(f);
    slot = nullptr;
    curr_flpfcb = nullptr;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return QERR_FF;
    const bool written = write_all(fd, fresh);
    ::close(fd);
    if (!written) return QERR_FF;

    slot = QFOpenImage(path, ZKD.strict_lock != 0);
    if (!slot) return QERR_FF;
    curr_flpfcb = slot;
    *good = static_cast<uint32_t>(free_sectors());
    *total = static_cast<uint32_t>(total_sectors());
    return 0;
}
