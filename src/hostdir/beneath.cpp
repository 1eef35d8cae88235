// The component-by-component walk below a mount point.
#include "hostdir/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup

// The levels of a path; empty levels (from "//" or a trailing "/") are left out.
void push_front_levels(std::deque<std::string>& pending, std::string_view p)
{
    std::vector<std::string> levels;
    size_t start = 0;
    // The bound includes p.size(), where the search finds nothing and the loop ends. "a//b/" gives
    // "a" and "b"; an empty path gives no levels.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        if (end > start) levels.emplace_back(p.substr(start, end - start));
        start = end + 1;
    }
    // The block goes in front in its own order, so a link's target is walked before the rest of
    // the path: target "a/b" with "c" pending becomes a, b, c.
    pending.insert(pending.begin(), levels.begin(), levels.end());
}

std::string without_trailing_slash(std::string p)
{
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The directories walked into so far, each held open; the mount point is below them all.
class Levels {
public:
    // The root descriptor is borrowed from MountRoot and is not closed here; the descriptors
    // pushed later are owned.
    explicit Levels(int root) : root_(root) {}
    ~Levels() { clear(); }
    Levels(const Levels&) = delete;
    Levels& operator=(const Levels&) = delete;
    int current() const { return held_.empty() ? root_ : held_.back(); }
    bool at_root() const { return held_.empty(); }
    void push(int fd) { held_.push_back(fd); }
    void pop()
    {
        ::close(held_.back());
        held_.pop_back();
    }
    void clear()
    {
        while (!held_.empty()) pop();
    }
    // The current directory as a descriptor of the caller's own.
    int take()
    {
        // The root must stay open for later walks, so the caller gets a duplicate that it may
        // close.
        if (held_.empty()) return ::fcntl(root_, F_DUPFD_CLOEXEC, 0);
        int fd = held_.back();
        held_.pop_back();
        return fd;
    }

private:
    int root_;
    std::vector<int> held_;
};

bool read_link(int dir, const std::string& name, std::string& target)
{
    char buf[PATH_MAX];
    ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
    // readlinkat cuts a long target silently and adds no terminating NUL, so a result that fills
    // the buffer counts as a failure.
    if (n < 0 || n >= static_cast<ssize_t>(sizeof buf)) return false;
    target.assign(buf, static_cast<size_t>(n));
    return true;
}

// Opening with O_PATH and O_NOFOLLOW succeeds on a link and yields the link itself, so only the
// descriptor's type tells.
bool is_link(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

MountRoot::MountRoot(const std::string& mount)
    : fd_(::open(mount.empty() ? "." : mount.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      given_(without_trailing_slash(mount))
{
    char buf[PATH_MAX];
    if (fd_ >= 0 && ::realpath(mount.empty() ? "." : mount.c_str(), buf)) real_ = buf;
}

MountRoot::~MountRoot()
{
    if (fd_ >= 0) ::close(fd_);
}

bool MountRoot::inside(std::string_view target, std::string& below) const
{
    // A link may spell the mount point as configured or with its links resolved, so both are
    // tried. An empty or relative spelling cannot match an absolute target.
    for (const std::string& root : {real_, given_}) {
        if (root.empty() || root.front() != '/') continue;
        // For a mount at "/" the prefix becomes empty, so every absolute target matches and keeps
        // its leading slash.
        std::string_view r = root == "/" ? std::string_view() : std::string_view(root);
        if (target.substr(0, r.size()) != r) continue;
        // The match must end at a level boundary: with mount "/srv/ql", "/srv/ql/a" gives "/a" but
        // "/srv/qlx" is refused. Any ".." in the remainder is left for walk to judge.
        if (target.size() > r.size() && target[r.size()] != '/') continue;
        below = std::string(target.substr(r.size()));
        return true;
    }
    return false;
}

// Works through a queue of pending levels while `levels` holds the directories entered. Following
// a link puts its target's levels at the front of the queue, so they meet the same checks as the
// original path.
int MountRoot::walk(std::string_view rel, int flags, mode_t mode, std::string* leaf) const
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    std::deque<std::string> pending;
    push_front_levels(pending, rel);
    Levels levels(fd_);
    int links = 0;
    auto follow = [&](const std::string& name) {
        std::string target;
        // The count covers the whole walk, so links that point at each other end with ELOOP at the
        // 41st.
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (!read_link(levels.current(), name, target)) return false;
        if (!target.empty() && target.front() == '/') {
            std::string below;
            if (!inside(target, below)) {
                errno = EXDEV;
                return false;
            }
            // An absolute target starts again from the mount point. A relative one goes on from
            // the directory holding the link, which is still current because the link was never
            // pushed.
            levels.clear();
            push_front_levels(pending, below);
        } else {
            push_front_levels(pending, target);
        }
        return true;
    };
    while (!pending.empty()) {
        std::string c = std::move(pending.front());
        pending.pop_front();
        if (c == ".") continue;
        // Going up drops a held descriptor instead of opening "..", so a directory moved meanwhile
        // cannot change where the walk returns to.
        if (c == "..") {
            if (levels.at_root()) {
                errno = EXDEV;
                return -1;
            }
            levels.pop();
            continue;
        }
        const bool last = pending.empty();
        // Tested before anything is opened, so the last level is handed back even if it is a link
        // or does not exist.
        if (last && leaf) {
            *leaf = c;
            return levels.take();
        }
        if (last) {
            int fd = ::openat(levels.current(), c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            // With O_PATH a link opens without an error, so it must be recognised here and
            // followed.
            if (fd >= 0 && !((flags & O_PATH) && is_link(fd))) return fd;
            if (fd >= 0) {
                ::close(fd);
            } else {
                // A link as the last level fails with ELOOP, or with ENOTDIR where a directory
                // was asked for: then it is followed.
                const int err = errno;
                struct stat st {};
                if ((err != ELOOP && err != ENOTDIR) ||
                    ::fstatat(levels.current(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
                    // The fstatat above may have changed errno; the caller needs the error of the
                    // open.
                    errno = err;
                    return -1;
                }
            }
            if (!follow(c)) return -1;
            continue;
        }
        // O_PATH allows passing through a directory that may be searched but not read.
        int fd = ::openat(levels.current(), c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(fd);
            if (!follow(c)) return -1;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = ENOTDIR;
            return -1;
        }
        levels.push(fd);
    }
    // No last level remained, as with "", "." or "a/..", so there is no name to give.
    if (leaf) {
        errno = EINVAL;
        return -1;
    }
    // The path ended on a directory already held, so "." is reopened with the caller's access
    // flags. The creation flags go, since the directory exists.
    return ::openat(levels.current(), ".", (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
}

int MountRoot::open(std::string_view rel, int flags, mode_t mode) const
{
    return walk(rel, flags, mode, nullptr);
}

int MountRoot::open_parent(std::string_view rel, std::string& leaf) const
{
    return walk(rel, 0, 0, &leaf);
}
