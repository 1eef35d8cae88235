// Host objects below a drive's mount point, reached without a race.
//
// A path is never handed to the host as a whole: it is walked one component at a time from a
// descriptor of the mount point, each step with openat() on the descriptor of the level
// before and without following a symbolic link by itself. A link met on the way is read and
// its target walked by the same rules, so a link that stays inside the drive works as a
// directory level, and one that leads out of it (by "..", or by an absolute target outside
// the mount point) ends the walk with EXDEV. Another process that swaps a directory for a
// link while the walk goes on cannot lead it outside: every step starts from a descriptor
// the walk already holds.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

class MountRoot {
public:
    explicit MountRoot(const std::string& mount);
    ~MountRoot();
    MountRoot(const MountRoot&) = delete;
    MountRoot& operator=(const MountRoot&) = delete;
    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Opens rel (links followed while they stay inside) with open() flags and mode; -1 with
    // errno otherwise. "" is the mount point itself.
    int open(std::string_view rel, int flags, mode_t mode = 0) const;
    // Opens the directory that holds rel's last component (O_PATH) and gives that component,
    // which is not followed: for unlink, rename, mkdir and the header store.
    int open_parent(std::string_view rel, std::string& leaf) const;

private:
    // Whether an absolute link target lies in the mount point; its part below it in `below`.
    bool inside(std::string_view target, std::string& below) const;
    // One walk; `leaf` null: open the object, else give its parent and last level.
    int walk(std::string_view rel, int flags, mode_t mode, std::string* leaf) const;

    int fd_ = -1;
    std::string given_;  // the mount point as configured, without a trailing "/"
    std::string real_;   // the same with links resolved
};
