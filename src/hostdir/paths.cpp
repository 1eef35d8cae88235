// QDOS file names on host directories.
//
// A QDOS file name is a flat string, in which "_" traditionally separates the parts of a
// name, as in progs_new_c. On a host directory drive "_" (and "/") may stand for a directory
// level wherever a host directory of that name exists; the search below finds the host path
// that a name leads to, or the place where a new file of that name belongs.
//
// A QDOS name must never reach a host object outside the drive's mount point, neither by ".."
// nor by a leading "/" nor through a symbolic link that leads out of it. The search and every
// operation after it reach host objects only through MountRoot's walk from the mount point's
// descriptor, so a directory swapped for a link between the search and the use cannot lead
// outside either; the lexical checks here refuse the obvious cases early.
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "host/log.h"
#include "cpu/cpu.h"
#include "hostdir/beneath.h"
#include "drivers/channel_block.h"
#include "hostdir/paths.h"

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

bool can_open(const MountRoot& m, const std::string& rel, bool isdir)
{
    UniqueFd fd(m.open(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY | (isdir ? O_DIRECTORY : 0)));
    return static_cast<bool>(fd);
}

// The rest of the name begins with the host entry name followed by a level separator.
bool leads_into(std::string_view rest, std::string_view entry, int kind)
{
    if (entry.empty() || rest.size() <= entry.size()) return false;
    char sep = rest[entry.size()];
    return (sep == '_' || sep == '/') && same_name(rest.substr(0, entry.size()), entry, kind);
}

// One name search. QDOS names do not depend on case, so a level of the name finds a host
// entry of any case when no entry of exactly that name exists; where two host entries
// differ only in case and neither is the exact name, the search stops rather than pick one.
// Each (directory, rest of the name) pair is tried once: links to "." or to a directory
// above would otherwise make the search try the same places again and again.
struct Search {
    explicit Search(const MountRoot& r) : root(r) {}
    const MountRoot& root;
    bool ambiguous = false;
    bool refused = false;
    long steps = 0;
    std::set<std::tuple<dev_t, ino_t, size_t, int>> tried;
};

constexpr long kMaxSearchSteps = 20000;

bool search(Search& s, std::string& where, std::string_view rest, bool isdir, bool create)
{
    // A direct hit: the whole rest names the object.
    std::string whole = addpath(where, rest);
    if (can_open(s.root, whole, isdir)) {
        where = whole;
        return true;
    }
    DirStream dir(s.root.open(where, O_RDONLY | O_DIRECTORY));
    if (!dir) {
        // A level that leads out of the drive (or round in a loop of links) is no way on and
        // no place for a flat name either: the name is refused.
        if (errno == EXDEV || errno == ELOOP) s.refused = true;
        return false;
    }
    if (s.ambiguous || s.refused || ++s.steps > kMaxSearchSteps) return false;
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0) return false;
    if (!s.tried.emplace(st.st_dev, st.st_ino, rest.size(), (isdir ? 2 : 0) | (create ? 1 : 0)).second) return false;
    const bool one_level = rest.find_first_of("_/") == std::string_view::npos;
    std::vector<std::string> same, deeper;
    while (const char* e = dir.next()) {
        if (hidden_entry(e)) continue;  // ".." would lead out of the mount point
        std::string_view entry(e);
        if (same_name(rest, entry, kDriveQdosLike)) same.emplace_back(entry);
        if (!one_level && leads_into(rest, entry, kDriveQdosLike)) deeper.emplace_back(entry);
    }
    // The entry of the whole rest, in another case.
    std::vector<std::string> found;
    for (const std::string& e : same)
        if (can_open(s.root, addpath(where, e), isdir)) found.push_back(e);
    if (found.size() > 1) {
        log_message(kError, "host names %s and %s differ only in case: give the exact name",
                    addpath(where, found[0]).c_str(), addpath(where, found[1]).c_str());
        s.ambiguous = true;
        return false;
    }
    if (found.size() == 1) {
        where = addpath(where, found[0]);
        return true;
    }
    // A directory level, the one of exactly that name first.
    std::stable_partition(deeper.begin(), deeper.end(),
                          [&](const std::string& e) { return rest.substr(0, e.size()) == e; });
    for (const std::string& e : deeper) {
        std::string w = addpath(where, e);
        if (search(s, w, rest.substr(e.size() + 1), isdir, create)) {
            where = w;
            return true;
        }
        if (s.ambiguous || s.refused) return false;
    }
    if (isdir) return true;
    if (create) {
        where = whole;
        return true;
    }
    return false;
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
    MountRoot root(mount);
    if (!root) return false;
    Search s(root);
    (void)kind;  // QDOS names have no case on either kind of drive
    return search(s, where, rest, isdir, create);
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
