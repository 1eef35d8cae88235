// The socket calls behind the private I/O keys: listen, send and receive, options, shutdown,
// bind, connect, descriptor flags and requests, addresses of both ends, the error number.
#include "devices/ip_netdb.h"
#include "devices/ip_ops.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "devices/ip_qlmem.h"
#include "devices/c68_errors.h"
#include "drivers/stream_io.h"
#include "host/settings.h"
#include "qdos/abi.h"

namespace {

// A refusal of the driver's own (bad address, length or request): errno says EINVAL.
int refuse()
{
    // ip_io turns errno into the channel's error number after a negative result, so a refusal that
    // makes no host call has to set errno itself.
    errno = EINVAL;
    return QERR_BP;
}

int host_result(int r) { return r < 0 ? zkaperr() : 0; }

// The flags a program may give send and receive calls.
constexpr int kMsgFlags = MSG_OOB | MSG_PEEK | MSG_DONTROUTE | MSG_WAITALL | MSG_DONTWAIT | MSG_EOR | MSG_TRUNC;

// Option 13 (SO_LINGER) takes a structure, not a number: refused. It is refused as a bad
// parameter, not as "not complete", which QDOS would repeat for as long as the caller waits.
constexpr int kLingerOption = 13;

// "len" of the address calls: D1, or 16 when D1 is 0.
uint32_t addr_len(uint32_t v) { return v ? v : 16; }

const char* protoname(int level)
{
    switch (level) {
    case 0: return " dummy for IP ";
    case 1: return " control message protocol ";
    case 3: return " gateway^2 (deprecated) ";
    case 6: return " tcp ";
    case 8: return " exterior gateway protocol ";
    case 12: return " pup ";
    case 17: return " user datagram protocol ";
    case 22: return " xns idp ";
    case 29: return " tp-4 w/ class negotiation ";
    case 80: return " ISO cnlp ";
    case 255: return " raw IP packet ";
    default: return "unknown protocol";
    }
}

// The option conversion hooks around a host option call: the values need no conversion
// beyond the byte order, so they only trace.
void xso_q2x(int level, int opt)
{
    if (verbose > 2) std::printf("xso_q2x: proto %d %s, optname %d\n", level, protoname(level), opt);
}
void xso_x2q(int level, int opt) { xso_q2x(level, opt); }

// The address a call is given: the QL's at addr, or the channel's own for 0.
bool call_address(const ipdev_t* p, uint32_t addr, uint32_t len, sockaddr_storage* out, socklen_t* outlen)
{
    // With 0 the name kept in the channel stands in, the one op_recvfrom fills. While namelen is
    // 0, the length falls back to the caller's, capped at the size of the structure.
    if (addr == 0) {
        *out = p->name;
        *outlen = p->namelen ? p->namelen : std::min<socklen_t>(static_cast<socklen_t>(len), sizeof *out);
        return true;
    }
    if (!ql_sockaddr(addr, len, out)) return false;
    *outlen = static_cast<socklen_t>(len);
    return true;
}

// Sends D2 bytes from A1 with the flags of D1. The host may take only part: with 1000 bytes asked
// and 600 taken, D1 becomes 600 and A1 moves on by 600, so the program can carry on from there.
int op_send(ipdev_t* p)
{
    const uint32_t buf = cpu.areg(1), len = cpu.dreg(2);
    const int flags = cpu.reg[1];
    if (flags & ~kMsgFlags) return refuse();
    const uint8_t* src = ql_read_span(buf, len);
    if (!src) return refuse();
    // MSG_DONTWAIT keeps the emulator from stopping in the host, and MSG_NOSIGNAL makes a closed
    // connection come back as EPIPE rather than as a SIGPIPE signal.
    const ssize_t n = ::send(p->sock, src, len, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return zkaperr();
    cpu.reg[1] = static_cast<int32_t>(n);
    cpu.set_areg(1, buf + static_cast<uint32_t>(n));
    return 0;
}

// The mirror of op_send. At the end of a stream recv gives 0, which is passed on as success with
// D1 = 0 and A1 unmoved.
int op_recv(ipdev_t* p)
{
    const uint32_t buf = cpu.areg(1), len = cpu.dreg(2);
    const int flags = cpu.reg[1];
    if (flags & ~kMsgFlags) return refuse();
    uint8_t* dst = ql_write_span(buf, len);
    if (!dst) return refuse();
    const ssize_t n = ::recv(p->sock, dst, len, flags | MSG_DONTWAIT);
    if (n < 0) return zkaperr();
    ql_written(buf, static_cast<uint32_t>(n));
    cpu.reg[1] = static_cast<int32_t>(n);
    cpu.set_areg(1, buf + static_cast<uint32_t>(n));
    return 0;
}

// A2 points at the address and its length for sendto and recvfrom.
bool address_pair(uint32_t* addr, uint32_t* len)
{
    return ql_get_l(cpu.areg(2), addr) && ql_get_l(cpu.areg(2) + 4, len);
}

// D1 holds the flags here, so the address and its length come from two long words at A2. The count
// goes back as the result for D0; D1 and A1 stay as they were, unlike in op_send.
int op_sendto(ipdev_t* p)
{
    const uint32_t buf = cpu.areg(1), len = cpu.dreg(2);
    const int flags = cpu.reg[1];
    uint32_t qa, qlen;
    if ((flags & ~kMsgFlags) || !address_pair(&qa, &qlen)) return refuse();
    qlen = addr_len(qlen);
    sockaddr_storage a;
    socklen_t alen;
    const uint8_t* src = ql_read_span(buf, len);
    if (!src || !call_address(p, qa, qlen, &a, &alen)) return refuse();
    const ssize_t n = ::sendto(p->sock, src, len, flags | MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&a), alen);
    return n < 0 ? zkaperr() : static_cast<int>(n);
}

// Returns the count for D0 and leaves the sender's address length in D1. With an address of 0 the
// sender is kept in the channel instead, and a later op_sendto with address 0 answers that sender.
int op_recvfrom(ipdev_t* p)
{
    const uint32_t buf = cpu.areg(1), len = cpu.dreg(2);
    const int flags = cpu.reg[1];
    uint32_t qa, qlen;
    if ((flags & ~kMsgFlags) || !address_pair(&qa, &qlen)) return refuse();
    qlen = addr_len(qlen);
    uint8_t* dst = ql_write_span(buf, len);
    // Both targets are checked before the host call, because a datagram once received is gone from
    // the socket and could not be delivered after a late refusal.
    if (!dst || (qa != 0 && !ql_write_span(qa, std::min<uint32_t>(qlen, sizeof(sockaddr_storage))))) return refuse();
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    const ssize_t n = ::recvfrom(p->sock, dst, len, flags | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) return zkaperr();
    ql_written(buf, static_cast<uint32_t>(n));
    flen = std::min<socklen_t>(flen, sizeof from);
    if (qa == 0) {
        p->name = from;
        p->namelen = flen;
    } else {
        put_ql_sockaddr(qa, qlen, from, flen);
    }
    cpu.reg[1] = static_cast<int32_t>(flen);
    return static_cast<int>(std::min<ssize_t>(n, 0x7FFFFFFF));
}

// The level is in D2 and the option in A2 (index 8 + 2). The value goes to A1 as one big-endian
// long word, and D1 gets the length the host reported, at most 4.
int op_getsockopt(ipdev_t* p)
{
    const int level = cpu.reg[2], opt = cpu.reg[8 + 2];
    const uint32_t at = cpu.areg(1);
    if (opt == kLingerOption || !ql_write_span(at, 4)) return refuse();
    int value = 0;
    socklen_t len = sizeof value;
    xso_q2x(level, opt);
    const int r = ::getsockopt(p->sock, level, opt, &value, &len);
    xso_x2q(level, opt);
    if (r < 0) return zkaperr();
    ql_put_l(at, static_cast<uint32_t>(value));
    cpu.reg[1] = static_cast<int32_t>(std::min<socklen_t>(len, sizeof value));
    return 0;
}

int op_setsockopt(ipdev_t* p)
{
    const int level = cpu.reg[2], opt = cpu.reg[8 + 2];
    if (opt == kLingerOption) return refuse();
    uint32_t v;
    if (!ql_get_l(cpu.areg(1), &v)) return refuse();
    // The value is always one 32-bit number, whatever length the program gives.
    int value = static_cast<int>(v);
    xso_q2x(level, opt);
    const int r = ::setsockopt(p->sock, level, opt, &value, sizeof value);
    xso_x2q(level, opt);
    return host_result(r);
}

// D1 is 0 for receiving, 1 for sending, 2 for both. Only 2 makes the channel unconnected, since
// after 0 or 1 the other direction still works.
int op_shutdown(ipdev_t* p)
{
    const int how = cpu.reg[1];
    if (how < 0 || how > 2) return refuse();
    if (::shutdown(p->sock, how) != 0) return zkaperr();
    if (how == SHUT_RDWR) p->status = kIpUnconnected;
    return 0;
}

int op_bind(ipdev_t* p)
{
    sockaddr_storage a;
    socklen_t alen;
    if (!call_address(p, cpu.areg(2), addr_len(cpu.dreg(1)), &a, &alen)) return refuse();
    const int r = ::bind(p->sock, reinterpret_cast<const sockaddr*>(&a), alen);
    if (r == 0) p->status = kIpReady;
    return host_result(r);
}

// The socket is non-blocking, so a connection that needs time puts the channel in kIpConnecting
// and the call still returns 0. From then on ip_io answers with QERR_NC until the status has
// changed.
int op_connect(ipdev_t* p)
{
    if (p->status == kIpReady) return QERR_IU;
    sockaddr_storage a;
    socklen_t alen;
    if (!call_address(p, cpu.areg(2), addr_len(cpu.dreg(1)), &a, &alen)) return refuse();
    if (::connect(p->sock, reinterpret_cast<const sockaddr*>(&a), alen) == 0) {
        p->status = kIpReady;
        return 0;
    }
    const int err = errno;
    if (err == EALREADY || err == EINPROGRESS || err == EINTR) {
        p->status = kIpConnecting;
        return 0;
    }
    ip_report("ip_connect", err);
    p->status = kIpUnconnected;
    // errno was saved above because reporting may change it. It is put back for zkaperr here and
    // for ip_io, which reads it afterwards.
    errno = err;
    return zkaperr();
}

// Of the descriptor commands only the file status flags, and of those only O_NONBLOCK.
// The host socket stays non-blocking whatever the program asks: a QL program waits through
// QDOS's repeated calls, never inside the host.
int op_fcntl(ipdev_t* p)
{
    const int cmd = cpu.reg[1], arg = cpu.reg[2];
    if (cmd == F_GETFL) {
        const int flags = ::fcntl(p->sock, F_GETFL);
        if (flags < 0) return zkaperr();
        // The host's own O_NONBLOCK is masked out and the program's choice put in its place, so a
        // program that did not ask for the mode does not see it.
        return (flags & ~O_NONBLOCK) | (p->ql_nonblock ? O_NONBLOCK : 0);
    }
    if (cmd == F_SETFL) {
        if (arg & ~(O_NONBLOCK | O_ACCMODE)) return refuse();
        // The flags read are thrown away: the call only finds out whether the descriptor is valid.
        // The new mode is kept in ql_nonblock alone, and access mode bits are accepted without
        // effect.
        if (::fcntl(p->sock, F_GETFL) < 0) return zkaperr();
        p->ql_nonblock = (arg & O_NONBLOCK) != 0;
        return 0;
    }
    return refuse();
}

// The requests a socket program needs: bytes waiting, non-blocking mode, the urgent mark.
int op_ioctl(ipdev_t* p)
{
    const uint32_t request = cpu.dreg(1), at = cpu.areg(1);
    uint32_t v;
    // The long word at A1 must be readable and writable for each request, even for FIONBIO, which
    // only reads it.
    if (!ql_get_l(at, &v) || !ql_write_span(at, 4)) return refuse();
    int value = static_cast<int>(v);
    switch (request) {
    case FIONBIO:
        if (::fcntl(p->sock, F_GETFL) < 0) return zkaperr();
        p->ql_nonblock = value != 0;
        return 0;
    case FIONREAD:
    case SIOCATMARK:
        if (::ioctl(p->sock, request, &value) != 0) return zkaperr();
        ql_put_l(at, static_cast<uint32_t>(value));
        return 0;
    default:
        return refuse();
    }
}

int op_gethostname()
{
    const uint32_t at = cpu.areg(1), size = cpu.dreg(2);
    if (size == 0 || !ql_write_span(at, size)) return refuse();
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return zkaperr();
    // The count includes the terminator: a name of 5 characters needs a size of 6, and with 5 the
    // program gets QERR_BO and no bytes.
    const uint32_t n = static_cast<uint32_t>(std::strlen(name)) + 1;
    if (n > size) return QERR_BO;
    ql_put(at, name, n);
    return 0;
}

// A short buffer is no error: with D2 = 8 and a 16-byte address, 8 bytes are written and D1 says
// 16, which tells the program that the rest was cut.
int op_sockname(ipdev_t* p, bool peer)
{
    const uint32_t at = cpu.areg(1), size = cpu.dreg(2);
    if (!ql_write_span(at, std::min<uint32_t>(size, sizeof(sockaddr_storage)))) return refuse();
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int r = peer ? ::getpeername(p->sock, reinterpret_cast<sockaddr*>(&a), &len)
                       : ::getsockname(p->sock, reinterpret_cast<sockaddr*>(&a), &len);
    if (r != 0) return zkaperr();
    len = std::min<socklen_t>(len, sizeof a);
    put_ql_sockaddr(at, size, a, len);
    cpu.reg[1] = static_cast<int32_t>(len);
    return 0;
}

}  // namespace

bool ql_sockaddr(uint32_t addr, uint32_t len, sockaddr_storage* out)
{
    if (len < 2 || len > sizeof *out) return false;
    const uint8_t* p = ql_read_span(addr, len);
    if (!p) return false;
    *out = sockaddr_storage{};
    std::memcpy(out, p, len);
    // Only the family differs between the two layouts, so it alone is redone after the copy: the
    // bytes 00 02 become the host's number 2.
    out->ss_family = static_cast<sa_family_t>(load_be16(p));
    return true;
}

bool put_ql_sockaddr(uint32_t addr, uint32_t room, const sockaddr_storage& a, socklen_t len)
{
    uint8_t bytes[sizeof(sockaddr_storage)];
    const uint32_t n = std::min<uint32_t>({room, static_cast<uint32_t>(len), sizeof bytes});
    std::memcpy(bytes, &a, n);
    if (n >= 2) store_be16(bytes, a.ss_family);
    return ql_put(addr, bytes, n);
}

int ip_socket_op(ipdev_t* p, int op)
{
    switch (op) {
    case qdos::kIpListen: return host_result(::listen(p->sock, cpu.reg[1]));
    case qdos::kIpSend: return op_send(p);
    case qdos::kIpSendto: return op_sendto(p);
    case qdos::kIpRecv: return op_recv(p);
    case qdos::kIpRecvfrom: return op_recvfrom(p);
    case qdos::kIpGetsockopt: return op_getsockopt(p);
    case qdos::kIpSetsockopt: return op_setsockopt(p);
    case qdos::kIpShutdown: return op_shutdown(p);
    case qdos::kIpBind: return op_bind(p);
    case qdos::kIpConnect: return op_connect(p);
    case qdos::kIpFcntl: return op_fcntl(p);
    case qdos::kIpGethostname: return op_gethostname();
    case qdos::kIpGetsockname: return op_sockname(p, false);
    case qdos::kIpGetpeername: return op_sockname(p, true);
    case qdos::kIpIoctl: return op_ioctl(p);
    case qdos::kIpLerrno:
        // ip_io sets lerrno to 0 after this successful call, so the number can be read once; a
        // second request gives 0.
        cpu.reg[1] = p->lerrno;
        return 0;
    default: return refuse();
    }
}

void ip_io(int /*drv*/, void* priv)
{
    auto* p = static_cast<ipdev_t*>(priv);
    // While a connection is under way no key gets past the test below, so this call has to come
    // first to give the status a chance to change.
    ip_check_connect(p);
    if (p->status == kIpConnecting) {
        cpu.reg[0] = QERR_NC;
        return;
    }
    const int op = static_cast<int>(cpu.dreg(0) & 0xFF);
    if (op < qdos::kIpFirst || op > qdos::kIpLast) {
        io_handle(ip_read, ip_write, ip_pend, p);
        return;
    }
    // Cleared so that a negative result without a host error, such as QERR_IU from op_connect,
    // does not pick up an errno left by an earlier call.
    errno = 0;
    const int d0 = ip_is_netdb_op(op) ? ip_netdb_op(op) : ip_socket_op(p, op);
    cpu.reg[0] = d0;
    // Zero and above count as success, because op_sendto, op_recvfrom and op_fcntl return numbers
    // in D0.
    p->lerrno = d0 >= 0 ? 0 : c68err(errno);
}
