// QDOS file names on host directories.
//
// A QDOS file name is a flat string, in which "_" traditionally separates the parts of a
// name, as in progs_new_c. On a host directory drive "_" (and "/") may stand for a directory
// level wherever a host directory of that name exists; the search below finds the host path
// that a name leads to, or the place where a new file of that name belongs.
//
// Whatever the search finds is checked before it is used: a QDOS name must never reach a host
// object outside the drive's mount point, neither by ".." nor by a leading "/" nor through a
// symbolic link that leads out of it.
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/cpu.h"
#include "fs/hostfs.h"

bool hidden_entry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, kHeaderStore) == 0;
}

bool same_name(std::string_view a, std::string_view b, int kind)
{
    if (a.size() != b.size()) return false;
    if (kind == kDriveHostDir) return a == b;
    return strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string qaddpath(std::string_view mount, std::string_view rel)
{
    std::string p(mount);
    if (!p.empty() && p.back() != '/' && !rel.empty()) p += '/';
    p += rel;
    return p;
}

std::string addpath(std::string_view a, std::string_view b)
{
    std::string p(a);
    if (!p.empty() && p.back() != '/') p += '/';
    p += b;
    return p;
}

std::string getpath(std::string_view p)
{
    size_t i = p.rfind('/');
    return i == std::string_view::npos ? std::string() : std::string(p.substr(0, i));
}

std::string getname(std::string_view p)
{
    size_t i = p.rfind('/');
    return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

namespace {

std::string real_path(const std::string& p)
{
    char buf[PATH_MAX];
    if (!::realpath(p.empty() ? "." : p.c_str(), buf)) return {};
    return buf;
}

bool can_open(const std::string& full, bool isdir)
{
    if (isdir) return static_cast<bool>(DirStream(full));
    UniqueFd fd(::open(full.empty() ? "." : full.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    return static_cast<bool>(fd);
}

// The rest of the name begins with the host entry name followed by a level separator.
bool leads_into(std::string_view rest, std::string_view entry, int kind)
{
    if (entry.empty() || rest.size() <= entry.size()) return false;
    char sep = rest[entry.size()];
    return (sep == '_' || sep == '/') && same_name(rest.substr(0, entry.size()), entry, kind);
}

}  // namespace

bool inside_mount(const std::string& mount, const std::string& rel)
{
    if (rel.empty()) return true;
    if (rel.front() == '/') return false;
    // Every component a plain name; a trailing "/" (a directory's relative path) is allowed.
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        std::string_view c(rel.data() + start, end - start);
        if (c.empty() || c == "." || c == ".." || c == kHeaderStore) return false;
        start = end + 1;
    }
    std::string root = real_path(mount);
    if (root.empty()) return false;
    // The deepest part of the path that exists must resolve to the mount point or below it;
    // what does not exist yet is made of plain names and will be created there.
    std::string p = qaddpath(mount, rel);
    while (!p.empty() && p.back() == '/') p.pop_back();
    struct stat st {};
    std::string base = mount;
    while (!base.empty() && base.back() == '/' && base.size() > 1) base.pop_back();
    while (p.size() > base.size() && ::lstat(p.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        p = getpath(p);
    }
    std::string r = real_path(p);
    if (r.empty()) return false;  // among others a dangling symbolic link
    return r == root || (r.size() > root.size() && r.compare(0, root.size(), root) == 0 &&
                         (root.back() == '/' || r[root.size()] == '/'));
}

bool unsafe_qname(std::string_view q)
{
    if (!q.empty() && q.front() == '/') return true;
    size_t start = 0;
    while (start <= q.size()) {
        size_t end = q.find('/', start);
        if (end == std::string_view::npos) end = q.size();
        std::string_view c = q.substr(start, end - start);
        bool last = end == q.size();
        if ((c.empty() && !last) || c == "." || c == ".." || c == kHeaderStore) return true;
        start = end + 1;
    }
    return false;
}

bool match(const std::string& mount, std::string& where, std::string_view rest, bool isdir, bool create, int kind)
{
    // A direct hit: the whole rest names the object.
    std::string whole = addpath(where, rest);
    if (can_open(qaddpath(mount, whole), isdir)) {
        where = whole;
        return true;
    }
    DirStream dir(qaddpath(mount, where));
    if (!dir) return false;
    if (rest.find_first_of("_/") == std::string_view::npos) {
        if (create) {
            where = whole;
            return true;
        }
        if (isdir) return true;
    }
    while (const char* e = dir.next()) {
        if (hidden_entry(e)) continue;  // ".." would lead out of the mount point
        std::string_view entry(e);
        if (kind == kDriveQdosLike && same_name(rest, entry, kind)) {
            std::string w = addpath(where, entry);
            if (!isdir) {
                where = w;
                return true;
            }
            if (match(mount, w, "", true, false, kind)) {
                where = w;
                return true;
            }
        }
        if (leads_into(rest, entry, kind)) {
            std::string w = addpath(where, entry);
            if (match(mount, w, rest.substr(entry.size() + 1), isdir, create, kind)) {
                where = w;
                return true;
            }
        }
    }
    if (isdir) return true;
    if (create) {
        where = whole;
        return true;
    }
    return false;
}

bool uxLookupFile(const std::string& mount, std::string_view qname, std::string& rel, bool create, int kind)
{
    rel.clear();
    if (qname.empty()) return false;
    if (!match(mount, rel, qname, false, create, kind)) return false;
    return rel.size() < 256 && inside_mount(mount, rel);
}

bool uxLookupDir(const std::string& mount, std::string_view qname, std::string& rel, int kind)
{
    rel.clear();
    if (!qname.empty() && qname.back() == '_') qname.remove_suffix(1);
    if (!match(mount, rel, qname, true, false, kind)) return false;
    return rel.size() < 255 && inside_mount(mount, rel);
}
