// Host files opened by absolute path, served by the host-directory input/output code.
//
// A file is seen as a drive of its own: the mount point is the file's host directory and
// the file's name is the whole of its path below it, so a host path of any length works
// and headers go to the header store of that directory like any host file's. The channel
// has device index -1, which tells the input/output code that no device-table entry stands
// behind it.
#include "hostdir/qvfs_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cpu/bus.h"
#include "hostdir/qvfs_device.h"
#include "drivers/channel_block.h"
#include "hostdir/file_channels.h"
#include "hostdir/paths.h"
#include "qdos/rom_patch.h"

namespace {

// The channel-block fields of a file channel, 0x18 up to the end of the fcb reference.
constexpr uint32_t kFieldsFrom = 0x18;
constexpr uint32_t kFieldsTo = chan::kFcbLow + 4;

struct QvfsFile {
    HF_FCB fcb;
    std::string dir;
    uint8_t fields[kFieldsTo - kFieldsFrom] = {};
};

const QvfsFile* running = nullptr;  // the file whose call is on the channel image

void lay_in(const QvfsFile& f)
{
    for (uint32_t i = kFieldsFrom; i < kFieldsTo; ++i) poke_b(kFileChanImage + i, f.fields[i - kFieldsFrom]);
    running = &f;
}

void take_back(QvfsFile& f)
{
    for (uint32_t i = kFieldsFrom; i < kFieldsTo; ++i) f.fields[i - kFieldsFrom] = peek_b(kFileChanImage + i);
    running = nullptr;
    for (uint32_t i = kFieldsFrom; i < kFieldsTo; ++i) poke_b(kFileChanImage + i, 0);
}

}  // namespace

bool qvfs_resolve(std::string_view path, bool create, std::string& out)
{
    out.clear();
    if (path.size() > kQvfsMaxName) return false;
    // A path that names something as it stands is taken without the search, which opens
    // what it tries: a device must not even be opened before it is refused.
    struct stat st {};
    if (::stat(("/" + std::string(path)).c_str(), &st) == 0) {
        out.assign(path);
        return true;
    }
    return match("/", out, path, false, create, kDriveHostDir);
}

void* qvfs_open_file(int fd, const std::string& path, int key)
{
    auto* f = new QvfsFile;
    std::string name = getname(path);
    if (name.empty() || name.size() >= sizeof f->fcb.uxname) {
        delete f;
        return nullptr;
    }
    f->dir = getpath(path) + "/";
    std::memcpy(f->fcb.uxname, name.data(), name.size());
    f->fcb.fd = fd;
    const uint32_t ch = kFileChanImage;
    for (uint32_t i = kFieldsFrom; i < kFieldsTo; ++i) poke_b(ch + i, 0);
    running = f;
    set_chan_fcb(ch, &f->fcb);
    set_chan_fd(ch, fd);
    poke_l(ch + chan::kPosition, kHeaderLen);
    poke_l(ch + chan::kEnd, static_cast<uint32_t>(HDfLen(ch)) + kHeaderLen);
    const size_t shown = std::min<size_t>(name.size(), chan::kMaxName);
    poke_w(ch + chan::kNameLen, static_cast<uint32_t>(shown));
    for (size_t i = 0; i < shown; ++i) poke_b(ch + chan::kName + static_cast<uint32_t>(i), static_cast<uint8_t>(name[i]));
    poke_b(ch + chan::kAccessKey, static_cast<uint8_t>(key));
    poke_l(ch + chan::kLink, 0);
    poke_w(ch + chan::kKey, static_cast<uint32_t>(key) & 0xFFFF);
    poke_w(ch + chan::kDrive, 0xFFFF);
    poke_w(ch + chan::kDirFlag, 0);
    poke_w(ch + chan::kOpenFlag, 1);
    poke_w(ch + chan::kKind, kDriveHostDir);
    poke_l(ch + chan::kMarker, chan::kMarkerValue);
    poke_l(ch + chan::kDevIndex, 0xFFFFFFFF);
    take_back(*f);
    return f;
}

void qvfs_file_io(void* p, int op)
{
    auto* f = static_cast<QvfsFile*>(p);
    lay_in(*f);
    QHostIO(kFileChanImage, op, kDriveHostDir);
    take_back(*f);
}

void qvfs_close_file(void* p)
{
    auto* f = static_cast<QvfsFile*>(p);
    lay_in(*f);
    set_chan_fcb(kFileChanImage, nullptr);
    take_back(*f);
    if (f->fcb.fd >= 0) ::close(f->fcb.fd);
    delete f;
}

std::string qvfs_dir(uint32_t ch) { return running && ch == kFileChanImage ? running->dir : std::string(); }
