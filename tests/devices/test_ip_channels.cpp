// The socket devices through the driver entries: opening by name and key, connecting,
// accepting from a listening channel named by its ID, byte I/O and the socket calls, against
// host peers on the loopback interface and in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <filesystem>

#include "ip_fixture.h"
#include "support/scratch_dir.h"

namespace {

using namespace ipfix;
using namespace peers;

std::string port_name(const char* dev, uint16_t port) { return std::string(dev) + "_127.0.0.1:" + std::to_string(port); }

void put_text(uint32_t a, const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i) poke_b(a + static_cast<uint32_t>(i), static_cast<uint8_t>(s[i]));
    poke_b(a + static_cast<uint32_t>(s.size()), 0);
}

std::string ql_bytes(uint32_t a, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(peek_b(a + static_cast<uint32_t>(i))));
    return s;
}

TEST_F(IpChannels, TcpClientBothWays)
{
    uint32_t ch;
    Fd peer = connected_tcp(&ch);
    ASSERT_GE(peer.fd, 0);
    // IO.SSTRG once the connection is complete.
    put_text(kBuf, "hello host");
    Regs r = io_wait(ch, qdos::kIoSstrg, 0, 10);
    EXPECT_EQ(r.d0, 0);
    EXPECT_EQ(r.d1, 10);
    EXPECT_EQ(read_bytes(peer.fd, 10, 5000), "hello host");
    // recv (83) with nothing there is not complete; then the bytes, A1 advanced.
    EXPECT_EQ(io(ch, qdos::kIpRecv, 0, 100).d0, QERR_NC);
    ASSERT_EQ(::send(peer.fd, "from host", 9, 0), 9);
    r = io_wait(ch, qdos::kIpRecv, 0, 100, kBuf + 0x100);
    EXPECT_EQ(r.d0, 0);
    EXPECT_EQ(r.d1, 9);
    EXPECT_EQ(static_cast<uint32_t>(r.a1), kBuf + 0x100 + 9);
    EXPECT_EQ(ql_bytes(kBuf + 0x100, 9), "from host");
    // Pending input, then the end of the stream once the peer has gone.
    EXPECT_EQ(io(ch, qdos::kIoPend).d0, QERR_NC);
    peer = Fd();
    EXPECT_EQ(io_wait(ch, qdos::kIoPend).d0, QERR_EF);
    close(ch);
}

TEST_F(IpChannels, KeyZeroStaysUnconnectedUntilConnect)
{
    uint16_t port;
    Fd l = bound(SOCK_STREAM, &port);
    uint32_t ch;
    ASSERT_EQ(open("*TCP", port_name("*TCP", port), 0, &ch), 0);
    EXPECT_FALSE(readable(l.fd, 200)) << "nobody connected yet";
    EXPECT_EQ(io(ch, qdos::kIpGetpeername, 0, 16, kBuf).d0 < 0, true) << "no peer before the connect";
    // 89 with A2 = 0 connects to the address of the name.
    EXPECT_EQ(io(ch, qdos::kIpConnect, 0, 0, kBuf, 0).d0, 0);
    Fd peer = accept_within(l.fd, 5000);
    ASSERT_GE(peer.fd, 0);
    // Once complete, a second connect is "in use".
    EXPECT_EQ(io_wait(ch, qdos::kIpConnect, 0, 0, kBuf, 0).d0, QERR_IU);
    // getpeername: the family big-endian, then the port and the address.
    Regs r = io(ch, qdos::kIpGetpeername, 0, 16, kBuf);
    EXPECT_EQ(r.d0, 0);
    EXPECT_EQ(r.d1, 16);
    EXPECT_EQ(peek_w(kBuf), AF_INET);
    EXPECT_EQ(peek_w(kBuf + 2), port);
    EXPECT_EQ(peek_l(kBuf + 4), 0x7F000001u);
    close(ch);
}

TEST_F(IpChannels, RefusedConnectLeavesTheC68Number)
{
    const uint16_t port = free_port();
    uint32_t ch;
    ASSERT_EQ(open("*TCP", port_name("*tcp", port), 0, &ch), 0);
    const int32_t d0 = io(ch, qdos::kIpConnect, 0, 0, kBuf, 0).d0;
    EXPECT_TRUE(d0 == 0 || d0 < QERR_NC) << d0;  // refused at once, or found refused later
    Regs r = io_wait(ch, qdos::kIpLerrno);
    EXPECT_EQ(r.d0, 0);
    EXPECT_EQ(r.d1, 63);
    EXPECT_EQ(io(ch, qdos::kIpLerrno).d1, 0) << "read once, then cleared";
    // A connect at open (key 1) that is refused gives an error, or a channel whose connect
    // failed: never a channel that claims to be connected.
    uint32_t ch2 = 0;
    const int32_t e = open("*TCP", port_name("*tcp", port), 1, &ch2);
    if (e == 0) {
        EXPECT_EQ(io_wait(ch2, qdos::kIpLerrno).d1, 63);
        EXPECT_EQ(io(ch2, qdos::kIpGetpeername, 0, 16).d0 < 0, true);
    } else {
        EXPECT_LT(e, QERR_NC);
    }
    close(ch);
}

TEST_F(IpChannels, OpenKeysAndNames)
{
    EXPECT_EQ(open("*TCP", "*tcp_127.0.0.1:80", 4), QERR_BP);
    EXPECT_EQ(open("*TCP", "*tcp_127.0.0.1:80", -1), QERR_BP);
    EXPECT_EQ(open("*TCP", "*tcp_127.0.0.1:0", 1), QERR_BP);       // no port
    EXPECT_EQ(open("*TCP", "*tcp_127.0.0.1:99999", 1), QERR_BP);
    EXPECT_EQ(open("*TCP", "*tcp_127.0.0.1:x1", 1), QERR_BP);
    EXPECT_EQ(open("*TCP", "*tcpx", 0), QERR_BN);
    EXPECT_EQ(open("*TCP", "*udp_a:1", 0), QERR_NF);                 // another device's name
    uint32_t ch;
    EXPECT_EQ(open("*TCP", "*tcp", 1, &ch), 0);                       // no address: unconnected
    close(ch);
    // A Unix-domain path longer than a socket address holds.
    EXPECT_EQ(open("*UXS", "*uxs_/" + std::string(200, 'a'), 1), QERR_BP);
}

TEST_F(IpChannels, AcceptThroughTheListeningChannelsId)
{
    const uint16_t port = free_port();
    uint32_t lch, lid;
    ASSERT_EQ(open("*TCP", port_name("*tcp", port), 2, &lch, &lid), 0);
    ASSERT_EQ(io(lch, qdos::kIpListen, 5).d0, 0);
    // No client yet: the open is not complete.
    EXPECT_EQ(open("*SCK_", "*sck_", static_cast<int32_t>(lid)), QERR_NC);
    Fd client = connect_to(port);
    ASSERT_GE(client.fd, 0);
    uint32_t ach = 0;
    ASSERT_EQ(accept_sck("*SCK_", lid, &ach), 0);
    put_text(kBuf, "served");
    EXPECT_EQ(io(ach, qdos::kIpSend, 0, 6, kBuf).d1, 6);
    EXPECT_EQ(read_bytes(client.fd, 6, 5000), "served");
    close(ach);
    close(lch);
}

TEST_F(IpChannels, SckRefusesIdsThatAreNotListeningChannels)
{
    uint32_t uch, uid, tch, tid;
    ASSERT_EQ(open("*UDP", "*udp", 0, &uch, &uid), 0);
    ASSERT_EQ(open("*TCP", "*tcp", 0, &tch, &tid), 0);  // a stream socket, not listening
    const uint32_t bad[] = {
        uid, tid,
        tid ^ 0x10000u,          // the right slot with another tag
        (0x41u << 16) | 15,      // a free slot
        (0x41u << 16) | 0xFFFF,  // beyond the table
        5, 0x7FFFFFFF, 0xFFFFFFFF,
    };
    for (uint32_t id : bad) EXPECT_EQ(open("*SCK_", "*sck_", static_cast<int32_t>(id)), QERR_BP) << std::hex << id;
    // A channel that is not a socket channel at all: a block with the host marker whose
    // private data belongs to someone else.
    poke_l(kChanTable + 4 * 14, kBuf + 0x800);
    poke_l(kBuf + 0x800 + kChanMarker, kHostChanMarker);
    poke_l(kBuf + 0x800 + kChanHandleLow, 1);
    poke_w(kBuf + 0x800 + 0x10, 0x99);
    EXPECT_EQ(open("*SCK_", "*sck_", static_cast<int32_t>((0x99u << 16) | 14)), QERR_BP);
    poke_l(kChanTable + 4 * 14, 0xFF000000u);
    // Keys up to 4: a channel without a socket.
    uint32_t ch;
    EXPECT_EQ(open("*SCK_", "*sck_", 4, &ch), 0);
    EXPECT_LT(io(ch, qdos::kIpRecv, 0, 10).d0, 0);
    close(ch);
}

TEST_F(IpChannels, AcceptedDescriptorZeroIsAChannel)
{
    const uint16_t port = free_port();
    uint32_t lch, lid;
    ASSERT_EQ(open("*TCP", port_name("*tcp", port), 2, &lch, &lid), 0);
    ASSERT_EQ(io(lch, qdos::kIpListen, 5).d0, 0);
    Fd client = connect_to(port);
    ASSERT_GE(client.fd, 0);
    // Standard input aside: the accepted socket gets descriptor 0.
    const int saved = ::dup(0);
    ::close(0);
    uint32_t ach = 0;
    const int32_t e = accept_sck("*sck_", lid, &ach);
    struct stat st {};
    const bool zero_is_socket = ::fstat(0, &st) == 0 && S_ISSOCK(st.st_mode);
    if (e == 0) {
        put_text(kBuf, "zero");
        io(ach, qdos::kIpSend, 0, 4, kBuf);
        close(ach);
    }
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_EQ(e, 0);
    EXPECT_TRUE(zero_is_socket);
    EXPECT_EQ(read_bytes(client.fd, 4, 5000), "zero");
    close(lch);
}

TEST_F(IpChannels, UdpRoundTrip)
{
    uint16_t port;
    Fd peer = bound(SOCK_DGRAM, &port);
    ASSERT_GE(peer.fd, 0);
    uint32_t ch;
    ASSERT_EQ(open("*UDP", port_name("*udp", port), 1, &ch), 0);
    put_text(kBuf, "ping");
    EXPECT_EQ(io(ch, qdos::kIpSend, 0, 4, kBuf).d1, 4);
    char buf[16];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ASSERT_TRUE(readable(peer.fd, 5000));
    ASSERT_EQ(::recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(::sendto(peer.fd, "pong!", 5, 0, reinterpret_cast<sockaddr*>(&from), flen), 5);
    // recvfrom (84): the datagram, and the sender's address in the QL's layout.
    poke_l(kBuf + 0x200, kBuf + 0x300);
    poke_l(kBuf + 0x204, 16);
    Regs r = io_wait(ch, qdos::kIpRecvfrom, 0, 64, kBuf + 0x100, kBuf + 0x200);
    EXPECT_EQ(r.d0, 5);
    EXPECT_EQ(r.d1, 16);
    EXPECT_EQ(ql_bytes(kBuf + 0x100, 5), "pong!");
    EXPECT_EQ(peek_w(kBuf + 0x300), AF_INET);
    EXPECT_EQ(peek_w(kBuf + 0x302), port);
    // sendto (82) to that address.
    put_text(kBuf, "again");
    poke_l(kBuf + 0x200, kBuf + 0x300);
    EXPECT_EQ(io(ch, qdos::kIpSendto, 0, 5, kBuf, kBuf + 0x200).d0, 5);
    ASSERT_TRUE(readable(peer.fd, 5000));
    EXPECT_EQ(::recv(peer.fd, buf, sizeof buf, 0), 5);
    close(ch);
}

TEST_F(IpChannels, UnixStreamBothWays)
{
    const ScratchDir scratch("zk-uxs");
    const std::filesystem::path dir = scratch.path();
    const std::string path = (dir / "with:colon").string();
    // The host listens; the QL connects by the path in its name.
    Fd l = unix_listener(path);
    ASSERT_GE(l.fd, 0);
    uint32_t ch;
    ASSERT_EQ(open("*UXS", "*uxs_" + path, 1, &ch), 0);
    Fd peer = accept_within(l.fd, 5000);
    ASSERT_GE(peer.fd, 0);
    put_text(kBuf, "over unix");
    EXPECT_EQ(io_wait(ch, qdos::kIoSstrg, 0, 9).d1, 9);
    EXPECT_EQ(read_bytes(peer.fd, 9, 5000), "over unix");
    ASSERT_EQ(::send(peer.fd, "back", 4, 0), 4);
    EXPECT_EQ(io_wait(ch, qdos::kIpRecv, 0, 16, kBuf + 0x40).d1, 4);
    EXPECT_EQ(ql_bytes(kBuf + 0x40, 4), "back");
    close(ch);
    // The QL listens on a path of its own and accepts a host client.
    const std::string spath = (dir / "ql").string();
    uint32_t lch, lid;
    ASSERT_EQ(open("*UXS", "*uxs_" + spath, 2, &lch, &lid), 0);
    ASSERT_EQ(io(lch, qdos::kIpListen, 2).d0, 0);
    Fd client = unix_connect(spath);
    ASSERT_GE(client.fd, 0);
    uint32_t ach = 0;
    ASSERT_EQ(open("*SCK_", "*sck_", static_cast<int32_t>(lid), &ach), 0);
    put_text(kBuf, "ql here");
    EXPECT_EQ(io(ach, qdos::kIpSend, 0, 7, kBuf).d1, 7);
    EXPECT_EQ(read_bytes(client.fd, 7, 5000), "ql here");
    close(ach);
    close(lch);
}

TEST_F(IpChannels, OnlyTheSocketRequestsOfFcntlAndIoctl)
{
    uint32_t ch;
    Fd peer = connected_tcp(&ch);
    ASSERT_GE(peer.fd, 0);
    ASSERT_EQ(io_wait(ch, qdos::kIpLerrno).d0, 0);  // connected
    for (int cmd : {F_DUPFD, F_DUPFD_CLOEXEC, F_SETLK, F_SETLKW, F_GETLK, F_SETOWN, F_SETSIG, F_SETFD, F_GETFD})
        EXPECT_EQ(io(ch, qdos::kIpFcntl, cmd, 0).d0, QERR_BP) << cmd;
    EXPECT_EQ(io(ch, qdos::kIpFcntl, F_GETFL).d0 & O_NONBLOCK, 0);
    EXPECT_EQ(io(ch, qdos::kIpFcntl, F_SETFL, O_ASYNC).d0, QERR_BP);
    EXPECT_EQ(io(ch, qdos::kIpFcntl, F_SETFL, O_NONBLOCK | O_APPEND).d0, QERR_BP);
    EXPECT_EQ(io(ch, qdos::kIpFcntl, F_SETFL, O_NONBLOCK).d0, 0);
    EXPECT_NE(io(ch, qdos::kIpFcntl, F_GETFL).d0 & O_NONBLOCK, 0);
    EXPECT_EQ(io(ch, qdos::kIpFcntl, F_SETFL, 0).d0, 0);
    // Whatever the program asks, nothing it does makes the host socket wait.
    EXPECT_EQ(io(ch, qdos::kIpRecv, 0, 10).d0, QERR_NC);
    ASSERT_EQ(::send(peer.fd, "12345", 5, 0), 5);
    ASSERT_EQ(io_wait(ch, qdos::kIoPend).d0, 0);
    poke_l(kBuf, 0xDEADBEEF);
    EXPECT_EQ(io(ch, qdos::kIpIoctl, FIONREAD, 0, kBuf).d0, 0);
    EXPECT_EQ(peek_l(kBuf), 5u);
    poke_l(kBuf, 1);
    EXPECT_EQ(io(ch, qdos::kIpIoctl, FIONBIO, 0, kBuf).d0, 0);
    for (uint32_t req : {0x5412u /* TIOCSTI */, 0x5422u /* TIOCNOTTY */, 0x8912u /* SIOCGIFCONF */, 0u})
        EXPECT_EQ(io(ch, qdos::kIpIoctl, static_cast<int32_t>(req), 0, kBuf).d0, QERR_BP) << req;
    // Socket options: the value is one 32-bit number.
    poke_l(kBuf, 1);
    EXPECT_EQ(io(ch, qdos::kIpSetsockopt, 4, SOL_SOCKET, kBuf, SO_KEEPALIVE).d0, 0);
    poke_l(kBuf, 0);
    Regs r = io(ch, qdos::kIpGetsockopt, 4, SOL_SOCKET, kBuf, SO_KEEPALIVE);
    EXPECT_EQ(r.d0, 0);
    EXPECT_EQ(r.d1, 4);
    EXPECT_EQ(peek_l(kBuf), 1u);
    EXPECT_EQ(io(ch, qdos::kIpSetsockopt, 8, SOL_SOCKET, kBuf, 13).d0, QERR_BP);
    EXPECT_EQ(io(ch, qdos::kIpGetsockopt, 8, SOL_SOCKET, kBuf, 13).d0, QERR_BP);
    close(ch);
}

TEST_F(IpChannels, AddressesOfTheProgramAreChecked)
{
    uint32_t ch;
    Fd peer = connected_tcp(&ch);
    ASSERT_GE(peer.fd, 0);
    ASSERT_EQ(io_wait(ch, qdos::kIpLerrno).d0, 0);
    ASSERT_EQ(::send(peer.fd, "abcdef", 6, 0), 6);
    ASSERT_EQ(io_wait(ch, qdos::kIoPend).d0, 0);
    std::vector<uint8_t> rom(mem(), mem() + 0x20000);
    // recv into the ROM, across the RAM top, with a length past the space: refused, and the
    // data stays for a good buffer.
    EXPECT_EQ(io(ch, qdos::kIpRecv, 0, 6, 0x100).d0, QERR_BP);
    EXPECT_EQ(io(ch, qdos::kIpRecv, 0, 6, static_cast<uint32_t>(bus.ram_top) - 3).d0, QERR_BP);
    EXPECT_EQ(io(ch, qdos::kIpRecv, 0, -1, kBuf).d0, QERR_BP);
    EXPECT_EQ(io(ch, qdos::kIpGethostname, 0, 64, 0x10).d0, QERR_BP);    // gethostname into the ROM
    EXPECT_EQ(io(ch, qdos::kIpGethostname, 0, 1, kBuf).d0, QERR_BO);     // a host name does not fit in 1 byte
    EXPECT_EQ(io(ch, qdos::kIpGetsockname, 0, 16, 0x8).d0, QERR_BP);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), mem()));
    Regs r = io(ch, qdos::kIpRecv, 0, 6, kBuf);
    EXPECT_EQ(r.d1, 6);
    // send from anywhere in the space is allowed, but not beyond it.
    EXPECT_EQ(io(ch, qdos::kIpSend, 0, 16, 0xFFFFF8).d0, QERR_BP);
    EXPECT_EQ(io(ch, qdos::kIpSend, 0, 8, 0xFFFFF8).d1, 8);
    close(ch);
}

}  // namespace
