// The socket devices: name decoding, opening, the connection state, plain byte I/O, closing.
#include "qdos/abi.h"
#include "devices/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cpu/cpu.h"
#include "devices/ip_lookup.h"
#include "devices/c68_errors.h"
#include "drivers/device_names.h"
#include "qdos/strings.h"
#include "host/settings.h"
#include "host/signals.h"
#include "qdos/traps.h"
#include "host/services.h"

static open_arg ip_par[2];

namespace {

// The names' texts, copied at the test: the decoder's buffer is reused by the next name.
std::string name_host, name_port, name_path;

// Open socket channels. A *SCK_ open accepts from a channel named by its QDOS ID; only a
// record found here is taken for a socket channel. Never destroyed, like the channel table.
std::vector<ipdev_t*>& live = *new std::vector<ipdev_t*>;

bool is_unix(int kind) { return kind == kIpUxs || kind == kIpUxd; }

int socket_type(int kind) { return (kind == kIpUdp || kind == kIpUxd) ? SOCK_DGRAM : SOCK_STREAM; }

// The port of a name: a service of the device's protocol, or a decimal number 1 to 65535.
// Network order; 0 when there is none.
uint16_t port_of(const std::string& text, int kind)
{
    const servent* s = getservbyname(text.c_str(), kind == kIpUdp ? "udp" : "tcp");
    if (s) return static_cast<uint16_t>(s->s_port);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    return v >= 1 && v <= 65535 ? htons(static_cast<uint16_t>(v)) : 0;
}

// The address a name gives the channel: 0, or a QDOS error (not complete while a host name
// is still being looked up).
int named_address(ipdev_t* p)
{
    if (is_unix(p->kind)) {
        sockaddr_un a{};
        if (name_path.size() >= sizeof a.sun_path || name_path.find('\0') != std::string::npos) return QERR_BP;
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name_path.data(), name_path.size());
        std::memcpy(&p->name, &a, sizeof a);
        p->namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_path.size() + 1);
        return 0;
    }
    HostInfo h;
    int herr = 0;
    switch (lookup_host_name(name_host, &h, &herr)) {
    case LookupState::Pending:
        return QERR_NC;
    case LookupState::NotFound:
        return QERR_NF;
    case LookupState::Found:
        break;
    }
    const uint16_t port = port_of(name_port, p->kind);
    if (port == 0) return QERR_BP;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = port;
    a.sin_addr.s_addr = htonl(h.addrs[0]);
    std::memcpy(&p->name, &a, sizeof a);
    p->namelen = sizeof a;
    return 0;
}

void forget(ipdev_t* p)
{
    live.erase(std::remove(live.begin(), live.end(), p), live.end());
    if (p->sock >= 0) ::close(p->sock);
    delete p;
}

const char* device_name(int kind)
{
    static const char* const names[] = {"*TCP", "*UDP", "*UXS", "*UXD", "*SCK"};
    return kind >= 0 && kind <= kIpSck ? names[kind] : "*IP";
}

// A stream connect that the open waits for: the channel it will be, and the open it belongs
// to (the device, the key and the name), so that the open that runs again finds it.
struct ConnectUnderWay {
    ipdev_t* p = nullptr;
    std::string of;
};
ConnectUnderWay under_way;

std::string open_identity(int kind, int32_t key)
{
    return std::to_string(kind) + ":" + std::to_string(key) + ":" + name_host + ":" + name_port + ":" + name_path;
}

void abandon_connect()
{
    if (under_way.p) forget(under_way.p);
    under_way = {};
}

// The connect the open waits for: done, failed (the open's error), or still going.
int finish_connect(void** priv)
{
    ipdev_t* p = under_way.p;
    struct pollfd w = {p->sock, POLLOUT, 0};
    if (::poll(&w, 1, 0) <= 0) {
        open_waits_for(p->sock, POLLOUT);
        return kOpenWait;
    }
    // Linux shows a finished connect as writable whether it worked or not: the socket's
    // pending error tells which.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(p->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    const int kind = p->kind;
    if (err != 0) {
        abandon_connect();
        return qdos_error(err, device_name(kind));
    }
    p->status = kIpReady;
    under_way = {};
    *priv = p;
    return 0;
}

int open_named(int kind, void** priv)
{
    const int32_t key = cpu.reg[3];
    if (key < qdos::kOpenOld || key > qdos::kOpenOverwrite) return QERR_BP;
    const std::string identity = open_identity(kind, key);
    if (under_way.p) {
        if (under_way.of == identity) return finish_connect(priv);
        abandon_connect();  // the open that waited for it was never run again
    }
    const bool named = is_unix(kind) ? !name_path.empty() : (!name_host.empty() && !name_port.empty());
    auto* p = new (std::nothrow) ipdev_t;
    if (!p) return QERR_OM;
    p->kind = kind;
    if (named) {
        // The address first: while a host name is looked up the open waits for the answer.
        const int e = named_address(p);
        if (e == QERR_NC) {
            delete p;
            const int fd = lookup_wait_fd(name_host);
            open_waits_for(fd, POLLIN);
            return kOpenWait;
        }
        if (e < 0) {
            delete p;
            return e;
        }
    }
    const int s = ::socket(is_unix(kind) ? AF_UNIX : AF_INET, socket_type(kind) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        delete p;
        return zkaperr(device_name(kind));
    }
    p->sock = s;
    live.push_back(p);
    p->status = kIpUnconnected;
    // With key 0 the channel only learns the address: a later connect or bind without an
    // address of its own uses it.
    if (!named || key == qdos::kOpenOld) {
        *priv = p;
        return 0;
    }
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&p->name);
    if (key == qdos::kOpenShared) {
        if (::connect(s, sa, p->namelen) == 0) {
            p->status = kIpReady;
        } else if (errno == EINPROGRESS || errno == EINTR || errno == EALREADY) {
            // The open waits until the connect has worked or failed.
            p->status = kIpConnecting;
            under_way = {p, identity};
            open_waits_for(s, POLLOUT);
            return kOpenWait;
        } else {
            const int e = zkaperr(device_name(kind));
            forget(p);
            return e;
        }
    } else {
        if (::bind(s, sa, p->namelen) != 0) {
            const int e = zkaperr(device_name(kind));
            forget(p);
            return e;
        }
        p->status = kIpReady;
    }
    *priv = p;
    return 0;
}

// The socket record of the listening channel with this QDOS ID, or nullptr.
ipdev_t* listening_channel(uint32_t id)
{
    const uint32_t base = sysvar_l(qdos::kSvChbas), top = sysvar_l(qdos::kSvChtop);
    const uint32_t entry = base + 4 * (id & 0xFFFF);
    if (entry < base || entry + 4 > top || top - base > 0x10000) return nullptr;
    const uint32_t chan = peek_l(entry);
    if (chan & 0x80000000u) return nullptr;  // a closed channel's entry
    if (chan < qdos::kRamBase || static_cast<int64_t>(chan) > static_cast<int64_t>(bus.ram_top) - static_cast<int64_t>(kChanBlockSize))
        return nullptr;
    if (peek_w(chan + qdos::kChTag) != (id >> 16)) return nullptr;
    auto* p = static_cast<ipdev_t*>(chan_priv(chan));
    if (!p || !ip_is_channel(p) || p->sock < 0) return nullptr;
    int on = 0;
    socklen_t len = sizeof on;
    if (::getsockopt(p->sock, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) != 0 || !on) return nullptr;
    return p;
}

int open_accepted(void** priv)
{
    const uint32_t key = cpu.dreg(3);
    auto* p = new (std::nothrow) ipdev_t;
    if (!p) return QERR_OM;
    p->kind = kIpSck;
    if (key <= qdos::kOpenDir) {
        p->status = kIpReady;
        live.push_back(p);
        *priv = p;
        return 0;
    }
    ipdev_t* l = listening_channel(key);
    if (!l) {
        delete p;
        return QERR_BP;
    }
    socklen_t len = sizeof p->name;
    const int s = ::accept4(l->sock, reinterpret_cast<sockaddr*>(&p->name), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0) {
        // No connection waiting yet: the program tries the open again.
        const int e = (errno == EAGAIN || errno == EWOULDBLOCK) ? QERR_NC : zkaperr();
        delete p;
        return e;
    }
    p->sock = s;
    p->namelen = std::min<socklen_t>(len, sizeof p->name);
    p->status = kIpReady;
    live.push_back(p);
    *priv = p;
    return 0;
}

}  // namespace

void ip_report(const char* prefix, int err)
{
    if (verbose > 1) std::printf("%s: %s\n", prefix, std::strerror(err));
}

int ip_kind(const NAME_PARS* pattern)
{
    static const char* const kinds[] = {"*tcp", "*udp", "*uxs", "*uxd", "*sck"};
    if (!pattern || std::strlen(pattern->name) < 4) return -1;
    for (int i = 0; i < 5; ++i)
        if (::strncasecmp(pattern->name, kinds[i], 4) == 0) return i;
    return -1;
}

bool ip_is_channel(const void* p) { return std::find(live.begin(), live.end(), p) != live.end(); }

void ip_check_connect(ipdev_t* p)
{
    if (p->status != kIpConnecting || p->sock < 0) return;
    // Linux shows a finished connect as writable whether it worked or not (a refused one is
    // readable and writable, not exceptional): the socket's pending error tells which.
    if (!check_pend(p->sock, 1)) return;
    int err = 0;
    socklen_t len = sizeof err;
    const int res = ::getsockopt(p->sock, SOL_SOCKET, SO_ERROR, &err, &len);
    if (res == 0 && err == 0) {
        p->status = kIpReady;
        return;
    }
    if (res != 0) err = errno;
    p->status = kIpUnconnected;
    p->lerrno = c68err(err);
    errno = err;
    ip_report("asynchronous connect ", err);
    if (verbose > 1) std::printf("getsockopt res %d\n", res);
}

int ip_init(int /*drv*/, uint32_t /*linkage*/) { return 0; }

int ip_test(int drv, uint32_t name)
{
    const NAME_PARS* pattern = host_device(drv).patterns;
    const int r = decode_name(name, pattern, ip_par);
    if (r != 1) return r;
    const int kind = ip_kind(pattern);
    if (kind < kIpSck) {
        name_host = ip_par[0].s ? ip_par[0].s : "";
        name_port = ip_par[1].s ? ip_par[1].s : "";
    }
    if (is_unix(kind)) {
        // A Unix-domain socket is named by its path: all of the name after the prefix and
        // its separator, colons included.
        const std::string text = peek_qstr(name, 1025);
        name_path = text.substr(std::min<size_t>(4, text.size()));
        if (!name_path.empty() && name_path[0] == '_') name_path.erase(0, 1);
    }
    return 1;
}

int ip_open(int drv, void** priv)
{
    *priv = nullptr;
    const int kind = ip_kind(host_device(drv).patterns);
    int e;
    if (kind >= kIpTcp && kind <= kIpUxd) {
        e = open_named(kind, priv);
    } else if (kind == kIpSck) {
        e = open_accepted(priv);
    } else {
        e = QERR_BP;
    }
    if (e < 0) {
        *priv = nullptr;
        cpu.reg[0] = e;
    }
    return e;
}

void ip_close(int /*drv*/, void* priv)
{
    auto* p = static_cast<ipdev_t*>(priv);
    if (ip_is_channel(p)) forget(p);
}

namespace {

// A datagram channel keeps the last datagram it received: byte reads take it a piece at a
// time, and the next one is received once it has all been read.
int read_datagram(ipdev_t* p, void* buf, int len)
{
    if (p->dgram_at >= p->dgram.size()) {
        p->dgram.resize(kMaxDatagram);
        const ssize_t n = ::recv(p->sock, p->dgram.data(), p->dgram.size(), MSG_DONTWAIT);
        const int err = errno;
        p->dgram.resize(n > 0 ? static_cast<size_t>(n) : 0);
        p->dgram_at = 0;
        if (n < 0) return qdos_error(err, device_name(p->kind));
        if (n == 0) return QERR_NC;  // an empty datagram carries nothing to read
    }
    const size_t take = std::min(static_cast<size_t>(len), p->dgram.size() - p->dgram_at);
    std::memcpy(buf, p->dgram.data() + p->dgram_at, take);
    p->dgram_at += take;
    return static_cast<int>(take);
}

}  // namespace

int ip_read(void* priv, void* buf, int len)
{
    auto* p = static_cast<ipdev_t*>(priv);
    if (len <= 0) return 0;
    if (socket_type(p->kind) == SOCK_DGRAM) return read_datagram(p, buf, len);
    const ssize_t n = ::recv(p->sock, buf, static_cast<size_t>(len), MSG_DONTWAIT);
    return n < 0 ? zkaperr(device_name(p->kind)) : static_cast<int>(n);
}

int ip_write(void* priv, void* buf, int len)
{
    auto* p = static_cast<ipdev_t*>(priv);
    // A peer that has gone away must not end the emulator with SIGPIPE.
    const ssize_t n = ::send(p->sock, buf, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n < 0 ? zkaperr(device_name(p->kind)) : static_cast<int>(n);
}

int ip_pend(void* priv)
{
    auto* p = static_cast<ipdev_t*>(priv);
    ip_check_connect(p);
    if (p->status == kIpConnecting || p->sock < 0) return QERR_NC;
    if (p->dgram_at < p->dgram.size()) return 0;
    if (!check_pend(p->sock, 0)) return QERR_NC;
    if (socket_type(p->kind) == SOCK_STREAM) {
        // Readable with nothing to read is the end of the stream.
        char c;
        const ssize_t n = ::recv(p->sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return QERR_EF;
    }
    return 0;
}
