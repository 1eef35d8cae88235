// Hostile programs: random private operations 80 to 124 with random registers (addresses
// anywhere in the 16 MB space, lengths up to 4 GB) on socket channels of every kind. After
// every call: D0 is one of the results that operation may give, a receive that succeeded
// counted no more than it was asked for, and no byte of RAM changed outside the buffer the
// call named (the free RAM is filled with a pattern, so that a stray write shows). The host
// neither crashes nor waits, nothing outside RAM changes, and afterwards every channel still
// answers and closing them releases every host socket they held.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "devices/ip_qlmem.h"
#include "ip_fixture.h"
#include "support/scratch_dir.h"
#include "time_scale.h"

namespace {

using namespace ipfix;
using namespace peers;
using Clock = std::chrono::steady_clock;

// What D0 may hold after each operation. Every failure of the host reaches the program
// through the one translation of host errors; the driver's own refusals are "bad parameter";
// and any operation on a channel whose connection is still being made is "not complete".
enum class Gives {
    kStatus,  // 0 or an error
    kCount,   // the bytes moved (at most the length asked for) or an error
    kFlags,   // a non-negative flag word or an error
    kName,    // 0, "buffer full" or an error
    kDone,    // always 0
    kPlain,   // 0 or "bad parameter"
    kRecord,  // 0, "bad parameter" or "buffer full"
    kLookup,  // as kRecord, or "not complete" while the look-up goes on
};

Gives gives(int op)
{
    switch (op) {
    case qdos::kIpSendto:
    case qdos::kIpRecvfrom: return Gives::kCount;
    case qdos::kIpFcntl: return Gives::kFlags;
    case qdos::kIpGethostname:
    case qdos::kIpGetdomainname: return Gives::kName;
    case qdos::kIpSethostent:
    case qdos::kIpEndhostent:
    case qdos::kIpHErrno:
    case qdos::kIpSetservent:
    case qdos::kIpEndservent:
    case qdos::kIpSetnetent:
    case qdos::kIpEndnetent:
    case qdos::kIpSetprotoent:
    case qdos::kIpEndprotoent:
    case qdos::kIpLerrno: return Gives::kDone;
    case qdos::kIpInetAton:
    case qdos::kIpInetAddr:
    case qdos::kIpInetAddr2:
    case qdos::kIpInetNtoa:
    case qdos::kIpInetMakeaddr:
    case qdos::kIpInetLnaof:
    case qdos::kIpInetNetof:
    case qdos::kIpHErrnoText: return Gives::kPlain;
    case qdos::kIpGethostbyname:
    case qdos::kIpGethostbyaddr: return Gives::kLookup;
    case qdos::kIpGetservent:
    case qdos::kIpGetservbyname:
    case qdos::kIpGetservbyport:
    case qdos::kIpGetnetent:
    case qdos::kIpGetnetbyname:
    case qdos::kIpGetnetbyaddr:
    case qdos::kIpGetprotoent:
    case qdos::kIpGetprotobyname:
    case qdos::kIpGetprotobynumber: return Gives::kRecord;
    default: return Gives::kStatus;
    }
}

// The QDOS errors that a failed host call can come back as, through the error table.
bool host_error(int32_t d0)
{
    switch (d0) {
    case QERR_NC:
    case QERR_NJ:
    case QERR_OM:
    case QERR_IU:
    case QERR_EX:
    case QERR_BP:
    case QERR_NF:
    case QERR_RO:
    case QERR_NI:
    case QERR_NO:  // not connected
    case QERR_EF:  // the peer has gone
    case QERR_DF:
    case QERR_BN:
    case QERR_TE:
    case QERR_BO:
    case QERR_OR: return true;
    default: return false;
    }
}

bool allowed_d0(int op, int32_t d0, uint32_t length)
{
    if (d0 == QERR_NC) return true;
    switch (gives(op)) {
    case Gives::kStatus: return d0 == 0 || host_error(d0);
    case Gives::kCount: return (d0 >= 0 && static_cast<uint32_t>(d0) <= length) || host_error(d0);
    case Gives::kFlags: return d0 >= 0 || host_error(d0);
    case Gives::kName: return d0 == 0 || d0 == QERR_BO || host_error(d0);
    case Gives::kDone: return d0 == 0;
    case Gives::kPlain: return d0 == 0 || d0 == QERR_BP;
    case Gives::kRecord:
    case Gives::kLookup: return d0 == 0 || d0 == QERR_BP || d0 == QERR_BO;
    }
    return false;
}

// The registers of one call, as the program set them.
struct Call {
    int op = 0;
    uint32_t d1 = 0, d2 = 0, a1 = 0, a2 = 0;
};

// A half-open range of 68000 addresses; it may reach past the end of the space, which a
// driver must then refuse.
struct Span {
    uint64_t lo, hi;
};

Span span(uint32_t addr, uint64_t len)
{
    const uint64_t lo = addr & kAddressMask;
    return {lo, lo + len};
}

// A name-service record takes its fixed part, its strings and its lists: the name services
// of a test machine give records far smaller than this.
constexpr uint64_t kRecordRoom = 4096;

// The buffers each operation names for its results, from the registers and memory before
// the call. Everything else in RAM must stay as it was.
std::vector<Span> named_buffers(const Call& c)
{
    switch (c.op) {
    case qdos::kIpRecv:
    case qdos::kIpGethostname:
    case qdos::kIpGetsockname:
    case qdos::kIpGetpeername:
    case qdos::kIpGetdomainname: return {span(c.a1, c.d2)};
    case qdos::kIpRecvfrom: {
        std::vector<Span> s = {span(c.a1, c.d2)};
        if (const uint8_t* p = ql_read_span(c.a2, 8)) {
            const uint32_t len = load_be32(p + 4);
            s.push_back(span(load_be32(p), std::min<uint32_t>(len ? len : 16, sizeof(sockaddr_storage))));
        }
        return s;
    }
    case qdos::kIpGetsockopt:
    case qdos::kIpIoctl: return {span(c.a1, 4)};
    case qdos::kIpInetAton:
    case qdos::kIpInetMakeaddr: return {span(c.a2, 4)};
    case qdos::kIpInetNtoa: return {span(c.a2, 16)};  // "255.255.255.255" and its zero byte
    case qdos::kIpHErrnoText: return {span(c.a1, 15)};  // "Host not found" and its zero byte
    default:
        if (gives(c.op) == Gives::kRecord || gives(c.op) == Gives::kLookup) return {span(c.a2, kRecordRoom)};
        return {};
    }
}

// Open host descriptors of this process that are sockets.
int socket_count()
{
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        char link[64] = {};
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link).starts_with("socket:")) ++n;
    }
    ::closedir(d);
    return n;
}

TEST_F(IpChannels, RandomOperationsWithRandomRegisters)
{
    const ScratchDir scratch("zk-ipfuzz");
    const std::filesystem::path dir = scratch.path();
    uint16_t port;
    Fd l = bound(SOCK_STREAM, &port);
    ASSERT_GE(l.fd, 0);
    const std::string tcp = "*tcp_127.0.0.1:" + std::to_string(port);
    // A datagram peer on loopback for the *UDP channel to talk to.
    uint16_t udp_port;
    Fd udp_peer = bound(SOCK_DGRAM, &udp_port);
    ASSERT_GE(udp_peer.fd, 0);
    const int sockets_before = socket_count();

    std::vector<uint32_t> chans;
    uint32_t ch, id;
    ASSERT_EQ(open("*TCP", tcp, 1, &ch), 0);
    chans.push_back(ch);
    Fd peer = accept_within(l.fd, 5000);
    ASSERT_GE(peer.fd, 0);
    ASSERT_EQ(open("*TCP", tcp, 0, &ch), 0);
    chans.push_back(ch);
    ASSERT_EQ(open("*UDP", "*udp_127.0.0.1:" + std::to_string(udp_port), 1, &ch), 0);
    const uint32_t udp = ch;
    chans.push_back(ch);
    ASSERT_EQ(open("*UXS", "*uxs_" + (dir / "s").string(), 2, &ch, &id), 0);
    chans.push_back(ch);
    ASSERT_EQ(open("*UXD", "*uxd_" + (dir / "d").string(), 3, &ch), 0);
    chans.push_back(ch);
    ASSERT_EQ(open("*SCK_", "*sck_", 0, &ch), 0);
    chans.push_back(ch);
    ASSERT_EQ(::send(peer.fd, "some bytes to read", 18, 0), 18);
    // Where the *UDP channel receives: the peer sends there now and then.
    ASSERT_EQ(io(udp, qdos::kIpGetsockname, 0, 16, kBuf).d0, 0);
    const sockaddr_in udp_at = loopback(static_cast<uint16_t>(peek_w(kBuf + 2)));
    auto feed = [&] {
        (void)!::send(peer.fd, "abcdefghijklmnop", 16, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)!::sendto(udp_peer.fd, "qrstuvwxyz", 10, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&udp_at), sizeof udp_at);
    };

    // Addresses the program might name: a loopback address, a path in the test's directory,
    // and the texts of host look-ups that the host answers from its own tables.
    constexpr uint32_t kAddrs = 0x50000;
    poke_w(kAddrs, AF_INET);
    poke_w(kAddrs + 2, port);
    poke_l(kAddrs + 4, 0x7F000001);
    poke_w(kAddrs + 32, AF_UNIX);
    const std::string upath = (dir / "s").string();
    for (size_t i = 0; i < upath.size(); ++i) poke_b(kAddrs + 34 + static_cast<uint32_t>(i), static_cast<uint8_t>(upath[i]));
    poke_l(kAddrs + 200, kAddrs);
    poke_l(kAddrs + 204, 16);
    constexpr uint32_t kNames = kAddrs + 0x400;
    const char* const names[] = {"localhost", "127.0.0.1", "192.0.2.77"};
    for (uint32_t i = 0; i < 3; ++i)
        for (size_t k = 0; k <= std::strlen(names[i]); ++k)
            poke_b(kNames + 0x20 * i + static_cast<uint32_t>(k), static_cast<uint8_t>(names[i][k]));
    poke_l(kNames + 0x80, 0x7F000001);  // an address for gethostbyaddr
    // A text with no end within the longest a look-up takes.
    constexpr uint32_t kLongText = 0x60000;
    for (uint32_t i = 0; i < 0x800; ++i) poke_b(kLongText + i, 'a');
    // The free RAM the buffers lie in carries a pattern, so that a stray store of any common
    // value changes it.
    constexpr uint32_t kArena = 0x70000, kArenaEnd = 0xF0000;
    for (uint32_t a = kBuf; a < 0x40000; ++a) poke_b(a, static_cast<uint8_t>(0xA5 ^ (a * 7)));
    for (uint32_t a = kArena; a < kArenaEnd; ++a) poke_b(a, static_cast<uint8_t>(0x5A ^ (a * 13)));

    const uint32_t top = static_cast<uint32_t>(bus.ram_top);
    constexpr uint32_t kLow = 0x9000;
    // RAM and the ROM below it are compared after every call and put back as they were; the
    // rest of the space once at the end.
    std::vector<uint8_t> before(mem() + kLow, mem() + top);
    const std::vector<uint8_t> high(mem() + top, mem() + kSpaceSize + kImageMargin);

    std::mt19937 rng(20261220);
    auto any = [&] { return static_cast<uint32_t>(rng()); };
    auto address = [&]() -> uint32_t {
        switch (rng() % 10) {
        case 0: return 0;
        case 1: return kAddrs + (rng() % 4) * 32;
        case 2: return kAddrs + 200;
        case 3: return rng() % 0x20000;                       // ROM and I/O
        case 4: return top - (rng() % 64);                    // the RAM top
        case 5: return 0xFFFFFF - (rng() % 64);               // the end of the space
        case 6: return kBuf + (rng() % 0x1000);
        case 7:
        case 8: return kArena + (rng() % 0x7F000);            // a buffer amid the pattern
        default: return any();
        }
    };
    auto length = [&]() -> uint32_t {
        switch (rng() % 6) {
        case 0: return rng() % 32;
        case 1: return 0xFFFFFFFF - (rng() % 16);
        case 2: return 0x7FFFFFFF;
        case 3: return rng() % 0x20000;
        case 4: return rng() % 600;
        default: return any();
        }
    };
    // No random connect, bind or send may leave this machine: an internet address other than
    // loopback in what the call names is replaced by the test's own.
    auto keep_local = [&](Call& c) {
        auto foreign = [](uint32_t at) {
            const uint8_t* p = ql_read_span(at, 24);
            if (!p) return false;
            const int family = load_be16(p);
            if (family == AF_INET) return p[4] != 127;
            if (family == AF_INET6) {
                static const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
                return std::memcmp(p + 8, loopback6, 16) != 0;
            }
            return false;
        };
        if ((c.op == qdos::kIpBind || c.op == qdos::kIpConnect) && c.a2 != 0 && foreign(c.a2)) c.a2 = kAddrs;
        if (c.op == qdos::kIpSendto) {
            const uint8_t* p = ql_read_span(c.a2, 8);
            if (p && load_be32(p) != 0 && foreign(load_be32(p))) c.a2 = kAddrs + 200;
        }
        // Host names and addresses only from the host's own table, never from a name server.
        if (c.op == qdos::kIpGethostbyname && rng() % 4) c.a1 = kNames + 0x20 * (rng() % 3);
        else if (c.op == qdos::kIpGethostbyname) c.a1 = rng() % 2 ? kLongText : 0xFFFFFF - (rng() % 8);
        if (c.op == qdos::kIpGethostbyaddr) {
            c.a1 = kNames + 0x80;
            if (rng() % 2) {
                c.d1 = 4;
                c.d2 = AF_INET;
            } else {
                c.d1 = rng() % 2 ? 0 : 17 + rng() % 1000;  // refused before any look-up
            }
        }
    };

    const auto wait_limit = test_time::scaled(std::chrono::seconds(2));
    const auto start = Clock::now();
    double slowest = 0;
    int calls = 0, wrote = 0, succeeded = 0;
    std::vector<std::string> failures;
    auto failed = [&](const std::string& why) {
        if (failures.size() < 12) failures.push_back(why);
    };
    while (calls < 30000 && Clock::now() - start < std::chrono::seconds(15)) {
        if (calls % 64 == 0) feed();
        const uint32_t c = chans[rng() % chans.size()];
        Call call;
        call.op = qdos::kIpFirst + static_cast<int>(rng() % (qdos::kIpLast - qdos::kIpFirst + 1));
        call.d1 = rng() % 3 ? length() : address();
        call.d2 = rng() % 3 ? length() : any();
        call.a1 = address();
        call.a2 = address();
        keep_local(call);
        const auto t0 = Clock::now();
        const Regs r = io(c, call.op, static_cast<int32_t>(call.d1), static_cast<int32_t>(call.d2), call.a1, call.a2);
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
        ++calls;

        char what[160];
        std::snprintf(what, sizeof what, "op %d d1=%08x d2=%08x a1=%08x a2=%08x on channel %x gave d0=%d d1=%d", call.op,
                      call.d1, call.d2, call.a1, call.a2, c, r.d0, r.d1);
        succeeded += r.d0 >= 0;
        if (!allowed_d0(call.op, r.d0, call.d2)) failed(std::string(what) + ": not a result of this operation");
        if ((call.op == 81 || call.op == 83) && r.d0 == 0
            && (static_cast<uint32_t>(r.d1) > call.d2 || static_cast<uint32_t>(r.a1) != call.a1 + static_cast<uint32_t>(r.d1)))
            failed(std::string(what) + ": the count or A1 after it is wrong");

        // Every byte that changed lies in a buffer the call named; then all is put back.
        const std::vector<Span> named = named_buffers(call);
        bool changed = false;
        for (uint32_t off = 0; off < before.size(); off += 4096) {
            const uint32_t n = std::min<uint32_t>(4096, static_cast<uint32_t>(before.size()) - off);
            uint8_t* now = mem() + kLow + off;
            if (std::memcmp(now, before.data() + off, n) == 0) continue;
            changed = true;
            for (uint32_t i = 0; i < n; ++i) {
                if (now[i] == before[off + i]) continue;
                const uint64_t a = kLow + off + i;
                if (a < 0x20000 || !std::any_of(named.begin(), named.end(), [&](const Span& s) { return a >= s.lo && a < s.hi; })) {
                    char at[48];
                    std::snprintf(at, sizeof at, ": wrote %06llx", static_cast<unsigned long long>(a));
                    failed(what + std::string(at));
                    break;
                }
            }
            std::memcpy(now, before.data() + off, n);
        }
        wrote += changed;
        if (calls % 256 == 0)
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {}  // look-up children
    }
    std::printf("%d operations, %d succeeded, %d wrote to RAM; the slowest took %.3f s\n", calls, succeeded, wrote, slowest);
    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_GT(calls, 1000);
    // The run reached the paths that store into the program's memory.
    EXPECT_GT(wrote, calls / 200);
    EXPECT_LT(slowest, std::chrono::duration<double>(wait_limit).count()) << "an operation waited";
    EXPECT_TRUE(std::equal(high.begin(), high.end(), mem() + top)) << "memory above RAM or past the space changed";

    // Every channel still answers; closing them releases every host socket they held.
    for (uint32_t c : chans) {
        const Regs r = io(c, qdos::kIpLerrno);
        EXPECT_EQ(r.d0, 0) << "channel " << c;
        EXPECT_GE(r.d1, -1) << "channel " << c;
        const Regs s = io(c, qdos::kIpGetsockname, 0, 16, kBuf);
        EXPECT_TRUE(allowed_d0(92, s.d0, 16)) << "channel " << c << " gave " << s.d0;
    }
    for (uint32_t c : chans) close(c);
    peer = Fd();
    EXPECT_EQ(socket_count(), sockets_before) << "a closed channel kept its socket";
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

// The checks above can fail: a driver that wrote one byte past a named buffer, or gave a
// count in D0 where a status belongs, is caught by them.
TEST(IpFuzzChecks, CatchWhatTheyAreMeantToCatch)
{
    Call recv{qdos::kIpRecv, 0, 16, 0x31000, 0};
    const std::vector<Span> named = named_buffers(recv);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].lo, 0x31000u);
    EXPECT_EQ(named[0].hi, 0x31010u) << "the byte after the buffer is not the program's";
    EXPECT_TRUE(named_buffers(Call{qdos::kIpSend, 0, 16, 0x31000, 0}).empty()) << "a send writes nothing";
    EXPECT_FALSE(allowed_d0(80, 5, 0)) << "listen gives a status, not a count";
    EXPECT_FALSE(allowed_d0(82, 17, 16)) << "more sent than asked";
    EXPECT_FALSE(allowed_d0(124, QERR_BP, 0));
    EXPECT_FALSE(allowed_d0(117, QERR_BO, 0));
    EXPECT_TRUE(allowed_d0(82, 16, 16));
    EXPECT_TRUE(allowed_d0(99, QERR_BO, 0));
}

}  // namespace
