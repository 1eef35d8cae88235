/*
 * Answers host look-ups without blocking: names written as digits or found in the hosts file at
 * once, the rest through a forked child that asks the resolver and writes its answer into a pipe.
 * The first call starts the child and records its pipe in the pending list under a key; a repeat
 * of the same call finds that key and reads what has arrived. At end of file the entry is dropped
 * and the text parsed, so a later call with that key starts afresh.
 */
#include "devices/ip_lookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/process.h"

namespace {

// The answer of a child travels as lines: "F" or "N <h_errno>", then the name, the address
// type and length, the number of aliases and the aliases, the number of addresses and the
// addresses as numbers.
std::string serialize(const hostent* h, int herr)
{
    std::ostringstream o;
    if (!h) {
        o << "N " << herr << "\n";
        return o.str();
    }
    // A missing name still gets its own empty line, because parse reads by position.
    o << "F\n" << (h->h_name ? h->h_name : "") << "\n" << h->h_addrtype << " " << h->h_length << "\n";
    int n = 0;
    while (h->h_aliases && h->h_aliases[n]) ++n;
    o << n << "\n";
    for (int i = 0; i < n; ++i) o << h->h_aliases[i] << "\n";
    n = 0;
    while (h->h_addr_list && h->h_addr_list[n]) ++n;
    o << n << "\n";
    for (int i = 0; i < n; ++i) {
        const auto* b = reinterpret_cast<const uint8_t*>(h->h_addr_list[i]);
        uint32_t v = 0;
        // Folds the bytes most significant first: 1, 2, 3, 4 gives 0x01020304, sent as 16909060.
        for (int k = 0; k < 4 && k < h->h_length; ++k) v = v << 8 | b[k];
        o << v << "\n";
    }
    return o.str();
}

LookupState parse(const std::string& text, HostInfo* out, int* herr)
{
    std::istringstream in(text);
    std::string tag;
    // No text at all, as from a child that died early, counts as a temporary failure.
    if (!std::getline(in, tag) || tag.empty()) {
        *herr = TRY_AGAIN;
        return LookupState::NotFound;
    }
    if (tag[0] == 'N') {
        *herr = tag.size() > 2 ? std::atoi(tag.c_str() + 2) : HOST_NOT_FOUND;
        return LookupState::NotFound;
    }
    HostInfo h;
    std::string line;
    std::getline(in, h.name);
    size_t n = 0;
    in >> h.addrtype >> h.length >> n;
    // The extraction above stops before the newline; without this read the rest of the count line
    // would be taken as the first alias.
    std::getline(in, line);
    for (size_t i = 0; i < n && i < 64 && std::getline(in, line); ++i) h.aliases.push_back(line);
    in >> n;
    for (size_t i = 0; i < n && i < 64; ++i) {
        uint32_t v = 0;
        if (!(in >> v)) break;
        h.addrs.push_back(v);
    }
    // Also catches an answer cut short before its addresses; *out is written only on success.
    if (h.addrtype != AF_INET || h.addrs.empty()) {
        *herr = NO_ADDRESS;
        return LookupState::NotFound;
    }
    *out = std::move(h);
    *herr = 0;
    return LookupState::Found;
}

// The look-ups under way, newest last. Several jobs may each wait for an answer of their
// own; the oldest is given up when there are too many.
struct Pending {
    std::string key;
    int fd = -1;
    std::string data;
};
constexpr size_t kMaxPending = 8;
// Allocated and never destroyed, so no destructor runs on it at exit.
std::vector<Pending>& pending = *new std::vector<Pending>;

// Gives up entry i and closes its pipe; entries after it move down by one, so indices and
// references into the list are stale afterwards.
void drop(size_t i)
{
    if (pending[i].fd >= 0) ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
}

void child_done(pid_t, unsigned long, int) {}

// Starts the look-up `key` in a child: of a name (type < 0) or of an address of this type.
bool start(const std::string& key, const std::string& query, int type)
{
    if (pending.size() >= kMaxPending) drop(0);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    pid_t pid = zk_fork(child_done, 0);
    if (pid < 0) {
        ::close(p[0]);
        ::close(p[1]);
        return false;
    }
    if (pid == 0) {
        // The child keeps nothing of the emulator open: a socket the QL closes meanwhile must
        // not stay connected through this copy of it.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != p[1]) ::close(fd);
        // With the default action, a child whose look-up was dropped is ended by its first write
        // to the closed pipe.
        signal(SIGPIPE, SIG_DFL);
        const hostent* h = nullptr;
        if (type < 0) {
            h = gethostbyname(query.c_str());
        } else {
            h = gethostbyaddr(query.data(), static_cast<socklen_t>(query.size()), type);
        }
        const std::string s = serialize(h, h_errno);
        size_t done = 0;
        while (done < s.size()) {
            ssize_t w = ::write(p[1], s.data() + done, s.size() - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        // Leaves without the exit handlers and destructors copied from the emulator.
        _exit(0);
    }
    ::close(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    // Only the read end is kept: while the parent held a write end, read would never report end of
    // file.
    pending.push_back(Pending{key, p[0], {}});
    return true;
}

// Collects what the child of look-up i has written; the answer is complete at end of file.
LookupState poll_pending(size_t i, HostInfo* out, int* herr)
{
    char buf[4096];
    Pending& q = pending[i];
    for (;;) {
        ssize_t n = ::read(q.fd, buf, sizeof buf);
        if (n > 0) {
            // Past the cap the bytes are still read but thrown away, so the child can finish
            // writing and end of file arrives.
            if (q.data.size() < 65536) q.data.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return LookupState::Pending;
        break;
    }
    // Copied first, because drop erases the entry that q refers to.
    const std::string text = q.data;
    drop(i);
    return parse(text, out, herr);
}

LookupState lookup(const std::string& key, const std::string& query, int type, HostInfo* out, int* herr)
{
    for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i].key == key) return poll_pending(i, out, herr);
    if (!start(key, query, type)) {
        *herr = TRY_AGAIN;
        return LookupState::NotFound;
    }
    return poll_pending(pending.size() - 1, out, herr);
}

bool same_name(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

bool hosts_file_lookup(const char* file, const std::string& name, HostInfo* out)
{
    std::ifstream in(file);
    if (!in) return false;
    HostInfo h;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string addr, word;
        if (!(words >> addr)) continue;
        in_addr a{};
        // Skips lines whose address is not dotted IPv4, IPv6 ones included.
        if (::inet_pton(AF_INET, addr.c_str(), &a) != 1) continue;
        std::vector<std::string> names;
        while (words >> word) names.push_back(word);
        bool hit = false;
        for (const std::string& n : names) hit = hit || same_name(n, name);
        if (!hit) continue;
        // The first matching line supplies name and aliases; later ones add only their address.
        if (h.addrs.empty()) {
            h.name = names[0];
            for (size_t i = 1; i < names.size(); ++i) h.aliases.push_back(names[i]);
        }
        h.addrs.push_back(ntohl(a.s_addr));
    }
    if (h.addrs.empty()) return false;
    h.addrtype = AF_INET;
    h.length = 4;
    *out = std::move(h);
    return true;
}

LookupState lookup_host_name(const std::string& name, HostInfo* out, int* herr)
{
    *herr = 0;
    in_addr a{};
    if (!name.empty() && ::inet_aton(name.c_str(), &a)) {
        *out = HostInfo{name, {}, AF_INET, 4, {ntohl(a.s_addr)}};
        return LookupState::Found;
    }
    if (name.empty()) {
        *herr = HOST_NOT_FOUND;
        return LookupState::NotFound;
    }
    if (hosts_file_lookup("/etc/hosts", name, out)) return LookupState::Found;
    // The N prefix keeps name keys apart from address keys, which begin with A; lookup_wait_fd
    // builds the same key.
    return lookup("N" + name, name, -1, out, herr);
}

int lookup_wait_fd(const std::string& name)
{
    for (const Pending& q : pending)
        if (q.key == "N" + name) return q.fd;
    return -1;
}

LookupState lookup_host_addr(const std::string& addr, int type, HostInfo* out, int* herr)
{
    *herr = 0;
    // A negative type would make start treat the address as a name.
    if (type < 0) type = 0;
    return lookup("A" + std::to_string(type) + ":" + addr, addr, type, out, herr);
}
