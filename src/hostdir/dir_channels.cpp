// Directories of host-directory drives: listings, renaming, deleting, and the moves that
// follow the creation of a directory on a "qdos-like" drive.
//
// QDOS reads a directory as a file of 64-byte headers. A host directory has no such file, so
// opening one as a directory writes the headers of its entries into an anonymous temporary
// file, which the channel then reads like any file: a snapshot taken at open.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/log.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "hostdir/beneath.h"
#include "drivers/channel_block.h"
#include "hostdir/dir_channels.h"
#include "hostdir/file_channels.h"
#include "hostdir/header_store.h"
#include "hostdir/paths.h"
#include "host/full_io.h"

namespace {

// A new temporary file, already unlinked: it lives as long as its descriptor.
int listing_file(std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    name = std::string(dir && *dir ? dir : "/tmp") + "/QDOSXXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// Moves a host entry from one relative path of the drive to another that must not exist:
// an object that appeared there since the lookup is never replaced.
int move_entry(const std::string& mount, const std::string& from, const std::string& to)
{
    MountRoot root(mount);
    std::string from_leaf, to_leaf;
    UniqueFd from_dir(root.open_parent(from, from_leaf));
    UniqueFd to_dir(root.open_parent(to, to_leaf));
    if (!from_dir || !to_dir) return QERR_NF;
    if (::renameat2(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return QERR_EX;
    if (errno != EINVAL && errno != ENOSYS) return zkaperr();
    // A host file system that cannot rename without replacing: a link cannot replace either.
    if (::linkat(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str(), 0) == 0) {
        ::unlinkat(from_dir.get(), from_leaf.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return QERR_EX;
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return zkaperr();
    // Nor hard links.
    struct stat st {};
    if (::fstatat(to_dir.get(), to_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return QERR_EX;
    if (::renameat(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str()) != 0) return zkaperr();
    return 0;
}

}  // namespace

int QHOpenDir(uint32_t ch, int kind)
{
    std::string tmpname;
    UniqueFd tmp(listing_file(tmpname));
    if (!tmp) {
        log_message(kError,
                    "could not open temporary file for directory operation : %s - trying to open file %s, you may try "
                    "to change the TEMPDIR definition in unix",
                    std::strerror(errno), tmpname.c_str());
        return QERR_NF;
    }
    std::string mount = chan_mount(ch);
    std::string rel;
    if (nul_in_qname(chan_name(ch))) return QERR_BN;
    if (unsafe_qname(chan_name(ch))) return QERR_BP;
    if (!uxLookupDir(mount, chan_name(ch), rel, kind)) return QERR_NF;
    // The channel's name becomes the directory's own QDOS name.
    poke_w(ch + chan::kNameLen, static_cast<uint32_t>(rel.size() < chan::kMaxName ? rel.size() : chan::kMaxName));
    MountRoot root(mount);
    DirStream dir(root.open(rel, O_RDONLY | O_DIRECTORY));
    if (!dir) {
        log_message(kWarning, "could not find directory: %s - mount point %s \t name %s", std::strerror(errno),
                    mount.c_str(), rel.c_str());
        return QERR_NF;
    }
    if (!rel.empty() && rel.back() != '/') rel += '/';
    if (HF_FCB* f = chan_fcb(ch)) {
        std::strncpy(f->uxname, rel.c_str(), sizeof f->uxname - 1);
        f->uxname[sizeof f->uxname - 1] = 0;
    }
    std::string prefix = rel;
    for (char& c : prefix) if (c == '/') c = '_';
    if (prefix.size() > 32) prefix.resize(32);
    while (const char* e = dir.next()) {
        if (hidden_entry(e)) continue;
        uint8_t h[kHeaderLen] = {};
        std::string name = prefix + e;
        if (name.size() > chan::kMaxName) name.resize(chan::kMaxName);
        QHFillHeader(h, true, rel + e, mount, 0, kind);
        store_be16(h + 14, static_cast<uint32_t>(name.size()));
        std::memcpy(h + 16, name.data(), name.size());
        if (!write_fully(tmp.get(), h, sizeof h)) return QERR_DF;
    }
    ::lseek(tmp.get(), 0, SEEK_SET);
    ::fcntl(tmp.get(), F_SETFL, 0);
    ::fcntl(tmp.get(), F_SETFD, FD_CLOEXEC);
    set_chan_fd(ch, tmp.release());
    return 0;
}

int HDelete(const std::string& mount, std::string_view qname, int kind)
{
    std::string rel;
    if (nul_in_qname(qname)) return QERR_BN;
    if (unsafe_qname(qname)) return QERR_BP;
    if (!uxLookupFile(mount, qname, rel, false, kind)) return QERR_NF;
    MountRoot root(mount);
    std::string leaf;
    UniqueFd parent(root.open_parent(rel, leaf));
    struct stat st {};
    if (!parent || ::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return QERR_NF;
    // A host directory cannot be removed this way: it stays and the call succeeds.
    if (S_ISDIR(st.st_mode)) return 0;
    if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0) return zkaperr();
    deleteheader(mount, rel, kind);
    return 0;
}

int rename_file(uint32_t ch, int fd, std::string_view newname, int kind)
{
    (void)fd;
    uint8_t h[kHeaderLen] = {};
    QHFillHeader(h, false, "", "", ch, kind);
    int32_t dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    if (dev < 0 || dev >= kMaxDevices || !drives[dev].qname) return QERR_NF;
    // A new name may carry the device and a drive digit, as in MDV1_new; the digit is not
    // compared with the channel's own drive.
    size_t dl = std::strlen(drives[dev].qname);
    if (newname.size() > dl + 1 && strncasecmp(newname.data(), drives[dev].qname, dl) == 0 &&
        std::isdigit(static_cast<unsigned char>(newname[dl])) && newname[dl + 1] == '_')
        newname.remove_prefix(dl + 2);
    if (newname.size() > chan::kMaxName || nul_in_qname(newname)) return QERR_BN;
    if (unsafe_qname(newname)) return QERR_BP;
    if (static_cast<int8_t>(peek_b(ch + chan::kAccessKey)) == 1) return QERR_RO;
    HF_FCB* f = chan_fcb(ch);
    if (!f || peek_w(ch + chan::kDirFlag)) return QERR_BP;
    std::string mount = chan_mount(ch);
    std::string rel;
    if (uxLookupFile(mount, newname, rel, false, kind)) return QERR_EX;
    if (!uxLookupFile(mount, newname, rel, true, kind)) return QERR_NF;
    if (int err = move_entry(mount, f->uxname, rel)) return err;
    poke_w(ch + chan::kNameLen, static_cast<uint32_t>(newname.size()));
    for (size_t i = 0; i < newname.size(); ++i) poke_b(ch + chan::kName + static_cast<uint32_t>(i), static_cast<uint8_t>(newname[i]));
    deleteheader(mount, f->uxname, kind);
    std::strncpy(f->uxname, rel.c_str(), sizeof f->uxname - 1);
    f->uxname[sizeof f->uxname - 1] = 0;
    setheader(mount, rel, h, kind);
    return 0;
}

void rename_all_files(uint32_t ch, const std::string& mount, const std::string& rel)
{
    const int kind = kDriveQdosLike;
    std::string parent = getpath(rel);
    std::string stem = getname(rel);
    int32_t dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    uint32_t drive = peek_w(ch + chan::kDrive);
    MountRoot root(mount);
    DirStream dir(root.open(parent, O_RDONLY | O_DIRECTORY));
    if (!dir || stem.empty()) return;
    while (const char* e = dir.next()) {
        if (hidden_entry(e)) continue;
        std::string_view entry(e);
        if (entry.size() <= stem.size() + 1 || entry[stem.size()] != '_' ||
            strncasecmp(entry.data(), stem.c_str(), stem.size()) != 0)
            continue;
        std::string old_rel = addpath(parent, entry);
        std::string new_rel = addpath(rel, entry.substr(stem.size() + 1));
        uint8_t h[kHeaderLen] = {};
        QHFillHeader(h, true, old_rel, mount, 0, kind);
        if (move_entry(mount, old_rel, new_rel) != 0) {
            log_message(kWarning, "rename failed: %s", std::strerror(errno));
            continue;
        }
        deleteheader(mount, old_rel, kind);
        // Open channels of the drive follow their files.
        if (dev >= 0 && dev < kMaxDevices && drive < kDrives)
            for (HF_FCB* f = drives[dev].fcbList[drive]; f; f = f->next)
                if (strncasecmp(f->uxname, old_rel.c_str(), 64) == 0) {
                    std::strncpy(f->uxname, new_rel.c_str(), sizeof f->uxname - 1);
                    f->uxname[sizeof f->uxname - 1] = 0;
                }
        setheader(mount, new_rel, h, kind);
    }
}
