// Host-directory channels as the directory driver opens, reads, closes and forks them.
#include "hostdir/host_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "cpu/bus.h"
#include "drivers/channel_block.h"
#include "drivers/directory_devices.h"
#include "host/drive_table.h"
#include "hostdir/beneath.h"
#include "hostdir/dir_channels.h"
#include "hostdir/file_channels.h"
#include "hostdir/paths.h"
#include "qdos/errors.h"
#include "qdos/abi.h"

namespace {

int open_host(uint32_t ch, const std::string& mount, int key, int kind)
{
    std::string name = chan_name(ch);
    switch (key) {
    case qdos::kOpenOld: {  // old file, exclusive: read-write if the host allows, else read-only
        int err = HOpenDF(ch, mount, name, O_RDWR, false, kind);
        return err ? HOpenDF(ch, mount, name, O_RDONLY, false, kind) : 0;
    }
    case qdos::kOpenShared:  // old file, shared
        return HOpenDF(ch, mount, name, O_RDONLY, false, kind);
    case qdos::kOpenNew: {  // new file: must not exist yet
        std::string rel;
        if (uxLookupFile(mount, name, rel, false, kind)) return QERR_EX;
        return HOpenDF(ch, mount, name, O_RDWR | O_CREAT | O_EXCL, true, kind);
    }
    case qdos::kOpenOverwrite: {  // new file, overwriting an old one
        int err = HOpenDF(ch, mount, name, O_RDWR | O_CREAT, true, kind);
        if (!err && ::ftruncate(chan_fd(ch), 0) != 0) {
            err = zkaperr();
            ::close(chan_fd(ch));
        }
        return err;
    }
    case qdos::kOpenDir:  // directory
        poke_w(ch + chan::kDirFlag, 1);
        return QHOpenDir(ch, kind);
    default:
        return QERR_BP;
    }
}

// Deletion always takes the relaxed name rules.
int remove_host(uint32_t ch, const std::string& mount) { return HDelete(mount, chan_name(ch), kDriveQdosLike); }

void close_host(uint32_t ch) { ::close(chan_fd(ch)); }

// Calls fn(drive's device, drive index, control block, channel) for every open channel of
// the host-directory drives.
template <class Fn>
void each_host_channel(Fn fn)
{
    for (EMUDEV_t& d : drives) {
        if (!d.qname) continue;
        for (int di = 0; di < kDrives; ++di) {
            if (!d.Present[di] || !host_kind(d.Where[di]) || !d.mountPoints[di]) continue;
            for (HF_FCB* f = d.fcbList[di]; f; f = f->next)
                if (f->chan && peek_l(f->chan + chan::kMarker) == chan::kMarkerValue) fn(d, di, f, f->chan);
        }
    }
}

}  // namespace

void note_file_positions()
{
    each_host_channel([](EMUDEV_t&, int, HF_FCB* f, uint32_t ch) { f->forkPos = ::lseek(chan_fd(ch), 0, SEEK_CUR); });
}

void fork_files()
{
    // The child must not share descriptors, and with them file positions, with its parent:
    // each host channel gets a descriptor of its own, at the position it had when the parent
    // forked (the parent may read on before the child gets here). The lists of channels and
    // their counts stay as they are.
    each_host_channel([](EMUDEV_t& d, int di, HF_FCB* f, uint32_t ch) {
        int old = chan_fd(ch);
        int fresh = -1;
        if (peek_w(ch + chan::kDirFlag)) {
            if (QHOpenDir(ch, d.Where[di]) == 0) fresh = chan_fd(ch);
        } else {
            int mode = ::fcntl(old, F_GETFL) & O_ACCMODE;
            MountRoot root(d.mountPoints[di]);
            fresh = root.open(f->uxname, mode | O_NONBLOCK | O_NOCTTY);
            if (fresh >= 0) ::fcntl(fresh, F_SETFL, ::fcntl(fresh, F_GETFL) & ~O_NONBLOCK);
        }
        ::close(old);
        if (fresh < 0) {
            poke_w(ch + chan::kOpenFlag, 0);
            return;
        }
        ::lseek(fresh, f->forkPos, SEEK_SET);
        set_chan_fd(ch, fresh);
    });
}

bool host_kind(int kind) { return (kind & ~kDriveQdosLike) == 0; }

void register_host_backend()
{
    add_directory_backend({.serves = host_kind, .open = open_host, .remove = remove_host, .length = HDfLen,
                           .io = QHostIO, .close = close_host});
}
