// The RAM device's directories: made by this emulator, checked to be the same ones, wiped.
#include "hostdir/ram_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/channel_block.h"
#include "host/drive_table.h"
#include "host/log.h"

namespace {

// Empties the directory open as dir, never following a link: a link is removed as the link
// it is, and a subdirectory is entered only through a descriptor opened without following.
void wipe_below(int dir)
{
    DirStream entries(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!entries) return;
    ::lseek(entries.fd(), 0, SEEK_SET);
    std::vector<std::string> names;
    while (const char* e = entries.next())
        if (std::strcmp(e, ".") != 0 && std::strcmp(e, "..") != 0) names.emplace_back(e);
    for (const std::string& n : names) {
        if (::unlinkat(dir, n.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
        UniqueFd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        wipe_below(sub.get());
        ::unlinkat(dir, n.c_str(), AT_REMOVEDIR);
    }
}

// The RAM-device directories this emulator made, by device name, drive and identity: only
// these are ever wiped.
struct MadeDir {
    std::string dev;
    int drive;
    std::string path;
    dev_t st_dev;
    ino_t st_ino;
};
std::vector<MadeDir> made_dirs;

void Cleandir(const MadeDir& m)
{
    // The directory is opened without following a link at its own name either, and is wiped
    // only if it is still the one made at start-up.
    UniqueFd dir(::open(m.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_dev != m.st_dev || st.st_ino != m.st_ino) return;
    wipe_below(dir.get());
    ::rmdir(m.path.c_str());
}

std::string without_slash(const char* mount)
{
    std::string p = mount;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

void InitRAMDev(const char* name)
{
    for (EMUDEV_t& d : drives) {
        if (!d.qname || std::strcmp(d.qname, name) != 0) continue;
        for (int di = 0; di < kDrives; ++di) {
            if (!d.mountPoints[di] || !d.Present[di]) continue;
            // The directory is made here, for this user alone. One that exists already was
            // not made by this emulator (another user may have planted it, or a link in its
            // place, for the wipe at exit to follow): the drive is not used.
            std::string path = without_slash(d.mountPoints[di]);
            struct stat made {};
            if (::mkdir(path.c_str(), 0700) != 0 || ::lstat(path.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) {
                log_message(kError, "%s%d_: cannot make the directory %s (%s): the drive is not used", d.qname, di + 1,
                            path.c_str(), std::strerror(errno == 0 ? EEXIST : errno));
                d.Present[di] = 0;
                continue;
            }
            made_dirs.push_back(MadeDir{d.qname, di, path, made.st_dev, made.st_ino});
        }
        return;
    }
}

void CleanRAMDev(const char* name)
{
    for (const MadeDir& m : made_dirs) {
        if (m.dev != name) continue;
        for (const EMUDEV_t& d : drives)
            if (d.qname && m.dev == d.qname && d.clean[m.drive]) Cleandir(m);
    }
}
