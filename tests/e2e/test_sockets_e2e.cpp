// The socket devices from SuperBASIC on the real ROMs, against host peers on the loopback
// interface and in a temporary directory: a page from python's http.server, a UDP round
// trip, a QL server reached by a host client, Unix-domain sockets both ways, refused and
// unknown hosts, the name-service records, and the speed of 10 MB each way.
#include <netdb.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/basic_script.h"
#include "e2e/output_lines.h"
#include "e2e/socket_peers.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace peers;

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
using Clock = std::chrono::steady_clock;

class Sockets : public ::testing::TestWithParam<const char*> {
protected:
    ScratchDir scratch{"zk-sock-e2e"};
    fs::path root;

    void SetUp() override
    {
        REQUIRE_ROM(GetParam());
        root = scratch.path();
    }
    std::string config() const { return "ROMDIR=" + rom_dir() + "/\nSYSROM=" + GetParam() + "\n"; }

    // A whole program (numbered lines, with the trap routine) run to its end.
    ZkResult program(const std::string& lines, int timeout_ms = 30000)
    {
        ZkRun r;
        r.env["HOME"] = root.string();
        r.timeout_ms = timeout_ms;
        return run_basic_script(root / "kavorc", config(), trap_routine() + lines + "RUN\n", r);
    }
    // Direct commands at verbosity 2, so that any message zk has for the user shows.
    ZkRun commands(const std::string& text)
    {
        ZkRun r = script_mode_run(root / "kavorc", config());
        r.args = {"-p", "-v", "1"};
        r.env["HOME"] = root.string();
        r.input = text;
        return r;
    }
    // The same, started for a test that plays the peer while it runs.
    ZkRun live(const std::string& lines)
    {
        ZkRun r = script_mode_run(root / "kavorc", config());
        r.env["HOME"] = root.string();
        r.input = trap_routine() + lines + "RUN\n";
        return r;
    }
};

TEST_P(Sockets, PageFromHttpServer)
{
    const fs::path www = root / "www";
    fs::create_directories(www);
    std::ofstream(www / "hello.txt") << "first line of the page\nsecond line\n";
    const uint16_t port = free_port();
    HttpServer server(www.string(), port);
    // The server has to be listening before the program starts, since the BASIC opens its
    // connection once and does not retry.
    ASSERT_TRUE(server.ready(15000)) << "python3 -m http.server did not start";
    ZkResult r = program("110 OPEN_IN #3,\"*tcp_127.0.0.1:" + std::to_string(port) +
                         "\"\n"
                         "120 PRINT #3,\"GET /hello.txt HTTP/1.0\"&CHR$(13)&CHR$(10)&CHR$(13)\n"
                         "130 INPUT #3,s$: PRINT \"status \";s$(1 TO 15)\n"
                         "140 REPeat h: INPUT #3,l$: IF LEN(l$)<=1 THEN EXIT h\n"
                         "150 INPUT #3,a$: INPUT #3,c$: PRINT \"body \";a$;\"|\";c$\n"
                         // The server closes a moment after the body has gone: wait
                         // for the end (for at most 10 s) before asking EOF.
                         "160 t=DATE: REPeat w: IF EOF(#3) OR DATE-t>10 THEN EXIT w\n"
                         "170 END REPeat w: PRINT \"at end \";EOF(#3): CLOSE #3\n");
    EXPECT_TRUE(has_line(r.out, "status HTTP/1.0 200 OK")) << r.out;
    EXPECT_TRUE(has_line(r.out, "body first line of the page|second line")) << r.out;
    EXPECT_TRUE(has_line(r.out, "at end 1")) << r.out;
}

TEST_P(Sockets, UdpRoundTripWithHostPeer)
{
    uint16_t port;
    Fd peer = bound(SOCK_DGRAM, &port);
    ZkChild zk(live("110 c=OPN(\"*udp_127.0.0.1:" + std::to_string(port) +
                    "\",1)\n"
                    "120 PRINT \"sent \";TX(c,\"ping from QL\")\n"
                    "130 PRINT \"reply \";RX$(c,100)\n"
                    "140 CLS_ID c\n"));
    ASSERT_TRUE(readable(peer.fd, 30000)) << zk.out();
    char buf[256];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    // The sender's address is kept because the QL socket was given no port of its own in the
    // program; the reply can only be aimed at what arrives here.
    const ssize_t n = ::recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    // A datagram is one message, so a single read must give all 12 characters of "ping from QL",
    // with no newline or terminator added.
    ASSERT_EQ(n, 12);
    EXPECT_EQ(std::string(buf, 12), "ping from QL");
    ASSERT_EQ(::sendto(peer.fd, "pong from host", 14, 0, reinterpret_cast<sockaddr*>(&from), flen), 14);
    EXPECT_TRUE(zk.wait_for_line("reply pong from host", 30000)) << zk.out();
    ZkResult r = zk.finish();
    EXPECT_TRUE(has_line(r.out, "sent 0")) << r.out;
}

TEST_P(Sockets, QlServerAcceptsHostClient)
{
    const uint16_t port = free_port();
    ZkChild zk(live("110 l=OPN(\"*tcp_127.0.0.1:" + std::to_string(port) +
                    "\",2)\n"
                    "120 TRP 3,80,5,0,-1,l,0,0: PRINT \"listen \";RG(0)\n"
                    "130 a=OPN(\"*sck_\",l): PRINT \"accepted \";a>0\n"
                    "140 PRINT \"got \";RX$(a,100)\n"
                    "150 e=TX(a,\"served by the QL\"&CHR$(10)): CLS_ID a: CLS_ID l: PRINT \"closed\"\n"));
    ASSERT_TRUE(zk.wait_for_line("listen 0", 30000)) << zk.out();
    Fd client = connect_to(port);
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(zk.wait_for_line("accepted 1", 30000)) << zk.out();
    ASSERT_EQ(::send(client.fd, "request", 7, 0), 7);
    ASSERT_TRUE(zk.wait_for_line("got request", 30000)) << zk.out();
    const std::string got = read_to_end(client.fd, 10000);
    EXPECT_EQ(got, "served by the QL\n");
    EXPECT_TRUE(zk.wait_for_line("closed", 30000)) << zk.out();
    zk.finish();
}

TEST_P(Sockets, UnixDomainBothWays)
{
    const std::string hostside = (root / "host.sock").string();
    const std::string qlside = (root / "ql.sock").string();
    Fd listener = unix_listener(hostside);
    ASSERT_GE(listener.fd, 0);
    ZkChild zk(live("110 OPEN_IN #3,\"*uxs_" + hostside +
                    "\"\n"
                    "120 PRINT #3,\"hello over unix\": INPUT #3,a$: PRINT \"reply \";a$: CLOSE #3\n"
                    "130 l=OPN(\"*uxs_" + qlside +
                    "\",2): TRP 3,80,2,0,-1,l,0,0: PRINT \"listen \";RG(0)\n"
                    "140 a=OPN(\"*SCK_\",l): e=TX(a,\"from the QL server\"&CHR$(10)): CLS_ID a: CLS_ID l\n"
                    "150 PRINT \"served\"\n"));
    Fd conn = accept_within(listener.fd, 30000);
    ASSERT_GE(conn.fd, 0) << zk.out();
    EXPECT_EQ(read_line(conn.fd, 10000), "hello over unix\n");
    ASSERT_EQ(::send(conn.fd, "host answers\n", 13, 0), 13);
    ASSERT_TRUE(zk.wait_for_line("reply host answers", 30000)) << zk.out();
    ASSERT_TRUE(zk.wait_for_line("listen 0", 30000)) << zk.out();
    Fd client = unix_connect(qlside);
    ASSERT_GE(client.fd, 0);
    const std::string got = read_to_end(client.fd, 10000);
    EXPECT_EQ(got, "from the QL server\n");
    EXPECT_TRUE(zk.wait_for_line("served", 30000)) << zk.out();
    zk.finish();
}

TEST_P(Sockets, RefusedAndUnknownHosts)
{
    // No server is started on this port, so a connection to it is refused.
    const std::string closed = std::to_string(free_port());
    ZkResult r = program(
        // Key 0: a socket with the address, no connection until operation 89.
        "110 c=OPN(\"*tcp_127.0.0.1:" + closed +
        "\",0): TRP 3,124,0,0,0,c,0,0: PRINT \"fresh \";RG(0);\" \";RG(1)\n"
        "120 TRP 3,89,0,0,-1,c,0,0: e=RG(0): TRP 3,124,0,0,-1,c,0,0: PRINT \"refused \";e<>-1;\" c68 \";RG(1)\n"
        "130 TRP 3,124,0,0,-1,c,0,0: PRINT \"cleared \";RG(1): CLS_ID c\n"
        "140 PRINT \"unknown \";OPN(\"*tcp_no..such..host:80\",1)\n"
        "150 c=OPN(\"*udp\",0): TRP 3,94,0,0,-1,c,NTEXT(\"no..such..host\"),buf: PRINT \"lookup \";RG(0)\n"
        "160 TRP 3,98,0,0,-1,c,0,0: h=RG(1): TRP 3,123,0,0,-1,c,nm,0: PRINT \"h_errno \";h>0\n"
        "170 CLS_ID c\n");
    EXPECT_TRUE(has_line(r.out, "fresh 0 0")) << r.out;
    // The comparison with -1 (not complete) shows that operation 89 ended with a real error
    // instead of a timeout. Operation 124 then gives 63, the C68 number for a refused connection.
    // Reading also resets it, so the next call gives 0.
    EXPECT_TRUE(has_line(r.out, "refused 1 c68 63")) << r.out;
    EXPECT_TRUE(has_line(r.out, "cleared 0")) << r.out;
    // -7 is QDOS's "not found" and -15, in the next check, its "bad parameter". Empty labels make
    // the host names invalid in DNS, so no real host can answer to them.
    EXPECT_TRUE(has_line(r.out, "unknown -7")) << r.out;
    EXPECT_TRUE(has_line(r.out, "lookup -15")) << r.out;
    EXPECT_TRUE(has_line(r.out, "h_errno 1")) << r.out;
}

TEST_P(Sockets, ConnectAfterKeyZeroThenInUse)
{
    uint16_t port;
    Fd listener = bound(SOCK_STREAM, &port);
    ZkChild zk(live("110 c=OPN(\"*tcp_127.0.0.1:" + std::to_string(port) +
                    "\",0): PRINT \"opened\": INPUT g$\n"
                    "120 TRP 3,89,0,0,-1,c,0,0: PRINT \"connect \";RG(0)\n"
                    "130 e=TX(c,\"x\"): TRP 3,89,0,0,-1,c,0,0: PRINT \"again \";RG(0): CLS_ID c\n"));
    ASSERT_TRUE(zk.wait_for_line("opened", 30000)) << zk.out();
    EXPECT_FALSE(readable(listener.fd, 500)) << "connected before operation 89";
    zk.send("go\n");
    Fd conn = accept_within(listener.fd, 30000);
    ASSERT_GE(conn.fd, 0) << zk.out();
    EXPECT_TRUE(zk.wait_for_line("again -9", 30000)) << zk.out();
    ZkResult r = zk.finish();
    EXPECT_TRUE(has_line(r.out, "connect 0")) << r.out;
}

TEST_P(Sockets, HostRecordOfLocalhost)
{
    // The record is the host's own answer: a machine whose resolver does not know localhost
    // (a bare system without /etc/hosts) has none to give.
    addrinfo* found = nullptr;
    addrinfo hints{};
    // The record is expected to hold an IPv4 address, so an answer for IPv6 alone does not count.
    hints.ai_family = AF_INET;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) GTEST_SKIP() << "this host cannot resolve localhost";
    freeaddrinfo(found);
    // gethostbyname("localhost") into a buffer: the name, the type and length, the first
    // address 127.0.0.1 through the address list.
    ZkResult r = program(
        "110 c=OPN(\"*udp\",0): TRP 3,94,0,0,-1,c,NTEXT(\"localhost\"),buf: PRINT \"lookup \";RG(0)\n"
        "120 n=PEEK_L(buf): n$=\"\": REPeat s: IF PEEK(n)=0 THEN EXIT s: ELSE n$=n$&CHR$(PEEK(n)): n=n+1\n"
        "130 PRINT \"name \";n$;\" type \";PEEK_L(buf+8);\" length \";PEEK_L(buf+12)\n"
        "140 p=PEEK_L(PEEK_L(buf+16)): PRINT \"address \";PEEK(p);\".\";PEEK(p+1);\".\";PEEK(p+2);\".\";PEEK(p+3)\n"
        "150 PRINT \"name at \";PEEK_L(buf)-buf\n"
        "160 TRP 3,117,0,0,-1,c,p,buf+512: a$=\"\": FOR i=0 TO 8: a$=a$&CHR$(PEEK(buf+512+i))\n"
        "170 PRINT \"ntoa \";a$: CLS_ID c\n");
    EXPECT_TRUE(has_line(r.out, "lookup 0")) << r.out;
    // Type 2 is AF_INET and the length is that of an IPv4 address in bytes.
    EXPECT_TRUE(has_line(r.out, "name localhost type 2 length 4")) << r.out;
    // Two steps lead to the address: the long at buf+16 points to the list, and the list's first
    // long points to the four bytes.
    EXPECT_TRUE(has_line(r.out, "address 127.0.0.1")) << r.out;
    // The record is five longs, at offsets 0 to 16, so the name text begins right behind it at
    // offset 20.
    EXPECT_TRUE(has_line(r.out, "name at 20")) << r.out;
    EXPECT_TRUE(has_line(r.out, "ntoa 127.0.0.1")) << r.out;
}

// zk's own lines on standard error, if any.
std::string zk_lines(const std::string& err)
{
    std::string lines;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at);
        if (line.rfind("zk: ", 0) == 0 || line.find("warning") != std::string::npos) lines += line + "\n";
        at = end + 1;
    }
    return lines;
}

TEST_P(Sockets, AnOpenThatCannotConnectIsNotFoundAtTheOpen)
{
    // A Unix-domain socket file that nobody listens on any more.
    const std::string dead = (root / "dead.sock").string();
    {
        Fd gone = unix_listener(dead);
        ASSERT_GE(gone.fd, 0);
    }
    const std::string cases[] = {
        "*tcp_127.0.0.1:" + std::to_string(free_port()),  // refused
        "*uxs_" + dead,                                    // refused
        "*uxs_" + (root / "nobody.sock").string(),         // no such socket
        "*tcp_no..such..host:80",                          // host unknown
    };
    for (const std::string& name : cases) {
        ZkResult r = run_zk(commands("OPEN_IN #3,\"" + name + "\"\nPRINT \"after the open\"\n"));
        EXPECT_TRUE(r.exited) << name;
        EXPECT_TRUE(has_line(r.out, "not found")) << name << "\n" << r.out;
        EXPECT_TRUE(has_line(r.out, "after the open")) << name << "\n" << r.out;
        EXPECT_EQ(r.out.find("not complete"), std::string::npos) << name << "\n" << r.out;
        EXPECT_EQ(zk_lines(r.err), "") << name;
    }
}

TEST_P(Sockets, APeerThatHasGoneIsTheEndOfFileForWritesAndReads)
{
    for (const bool reset : {true, false}) {
        uint16_t port;
        Fd listener = bound(SOCK_STREAM, &port);
        ZkChild zk(commands("OPEN_IN #3,\"*tcp_127.0.0.1:" + std::to_string(port) + "\"\nPRINT \"connected\"\n"));
        ASSERT_TRUE(zk.wait_for_line("connected", 30000)) << zk.out();
        {
            Fd conn = accept_within(listener.fd, 30000);
            ASSERT_GE(conn.fd, 0);
            if (reset) {
                const linger now{1, 0};  // close with a reset, as a crashed peer's host does
                ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
        }
        zk.send("PRINT #3,\"one\"\nPRINT #3,\"two\"\nPRINT #3,\"three\"\nINPUT #3,a$\nPRINT \"carried on\"\n");
        ASSERT_TRUE(zk.wait_for_line("carried on", 30000)) << zk.out();
        ZkResult r = zk.finish();
        EXPECT_GE(count_of(r.out, "end of file"), 2u) << "reset " << reset << "\n" << r.out;
        for (const char* wrong : {"not implemented", "bad name", "not complete"})
            EXPECT_EQ(r.out.find(wrong), std::string::npos) << wrong << " reset " << reset << "\n" << r.out;
        EXPECT_EQ(zk_lines(r.err), "") << "reset " << reset;
    }
}

TEST_P(Sockets, ADatagramReadsBackWholeThroughInkeyAndInput)
{
    uint16_t port;
    Fd peer = bound(SOCK_DGRAM, &port);
    // The peer answers each datagram: "ABCDEF" to the first, a line of it to the second.
    std::thread echo([&peer] {
        for (const char* reply : {"ABCDEF", "ABCDEF\n"}) {
            if (!readable(peer.fd, 30000)) return;
            char buf[64];
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            if (::recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen) < 0) return;
            ::sendto(peer.fd, reply, std::strlen(reply), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    });
    ZkResult r = run_zk(commands("OPEN_IN #3,\"*udp_127.0.0.1:" + std::to_string(port) +
                                 "\"\nPRINT #3,\"x\";\n"
                                 "a$=\"\": FOR i=1 TO 6: a$=a$&INKEY$(#3,500)\n"
                                 "PRINT \"inkey \";a$\n"
                                 "PRINT #3,\"y\";\nINPUT #3,b$\nPRINT \"input \";b$\nCLOSE #3\nPRINT \"the end\"\n"));
    echo.join();
    EXPECT_TRUE(has_line(r.out, "inkey ABCDEF")) << r.out;
    EXPECT_TRUE(has_line(r.out, "input ABCDEF")) << r.out;
    EXPECT_TRUE(has_line(r.out, "the end")) << r.out;
}

TEST_P(Sockets, AUnixDatagramReadsBackWholeThroughInkeyAndInput)
{
    // The QL binds its socket to a path (key 2); the host sends it two datagrams there.
    const std::string qlside = (root / "ql.dgram").string();
    ZkChild zk(commands("OPEN_NEW #3,\"*uxd_" + qlside + "\": PRINT \"bound\"\n"
                        "a$=\"\": FOR i=1 TO 6: a$=a$&INKEY$(#3,500)\n"
                        "PRINT \"inkey \";a$\nINPUT #3,b$\nPRINT \"input \";b$\nCLOSE #3\n"));
    ASSERT_TRUE(zk.wait_for_line("bound", 30000)) << zk.out();
    Fd host(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_un a = unix_address(qlside);
    for (const char* datagram : {"ABCDEF", "ABCDEF\n"})
        ASSERT_EQ(::sendto(host.fd, datagram, std::strlen(datagram), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(std::strlen(datagram)));
    ASSERT_TRUE(zk.wait_for_line("input ABCDEF", 30000)) << zk.out();
    ZkResult r = zk.finish();
    EXPECT_TRUE(has_line(r.out, "inkey ABCDEF")) << r.out;
}

TEST_P(Sockets, ANameFromTheLookUpChildOpensTheFirstTime)
{
    uint16_t port;
    Fd listener = bound(SOCK_STREAM, &port);
    // ql-peer.test is in no hosts file: only the look-up child's resolver knows it.
    ZkRun run = commands("OPEN_IN #3,\"*tcp_ql-peer.test:" + std::to_string(port) +
                         "\"\nPRINT #3,\"hello\"\nPRINT \"opened\"\nCLOSE #3\n");
    run.env["LD_PRELOAD"] = ZK_STAND_IN_RESOLVER;
    ZkChild zk(run);
    Fd conn = accept_within(listener.fd, 30000);
    ASSERT_GE(conn.fd, 0) << zk.out();
    EXPECT_EQ(read_line(conn.fd, 10000), "hello\n");
    EXPECT_TRUE(zk.wait_for_line("opened", 30000)) << zk.out();
    ZkResult r = zk.finish();
    EXPECT_EQ(r.out.find("not complete"), std::string::npos) << r.out;
    EXPECT_EQ(zk_lines(r.err), "");
}

INSTANTIATE_TEST_SUITE_P(Roms, Sockets, ::testing::Values("js_rom", "minerva_rom"));

// 10 MB from a host peer read by the QL with IO.FSTRG, and 10 MB sent by the QL with
// IO.SSTRG to a host peer; bytes per second of each.
class SocketSpeed : public Sockets {};

TEST_P(SocketSpeed, TenMegabytesEachWay)
{
    constexpr long kTotal = 10L * 1024 * 1024;
    uint16_t port;
    Fd listener = bound(SOCK_STREAM, &port);
    const std::string total = std::to_string(kTotal);
    ZkChild zk(live("110 c=OPN(\"*tcp_127.0.0.1:" + std::to_string(port) +
                    "\",1): s=0\n"
                    "120 REPeat rd: TRP 3,3,0,32768,-1,c,buf,0: s=s+RG(1): IF RG(0)<>0 THEN EXIT rd\n"
                    "130 PRINT \"received KB \";s/1024;\" \";RG(0): CLS_ID c\n"
                    "140 c=OPN(\"*tcp_127.0.0.1:" + std::to_string(port) +
                    "\",1): s=0: IF c<0 THEN PRINT \"second \";c: STOP\n"
                    "150 REPeat w\n"
                    "152 n=32768: IF " + total + "-s<n THEN n=" + total + "-s\n"
                    "155 IF n<=0 THEN EXIT w\n"
                    "160 TRP 3,7,0,n,-1,c,buf,0: s=s+RG(1): IF RG(0)<0 THEN PRINT \"error \";RG(0): STOP\n"
                    "165 END REPeat w\n"
                    "170 CLS_ID c: PRINT \"sent KB \";s/1024\n"));
    Fd in = accept_within(listener.fd, 30000);
    ASSERT_GE(in.fd, 0) << zk.out();
    std::string block(65536, 'q');
    long sent = 0;
    const auto t0 = Clock::now();
    while (sent < kTotal) {
        const ssize_t n = ::send(in.fd, block.data(), std::min<size_t>(block.size(), kTotal - sent), 0);
        ASSERT_GT(n, 0);
        sent += n;
    }
    in = Fd();
    ASSERT_TRUE(zk.wait_for_line("received KB 10240 -10", 120000)) << zk.out();
    const double down = std::chrono::duration<double>(Clock::now() - t0).count();

    Fd out = accept_within(listener.fd, 30000);
    ASSERT_GE(out.fd, 0) << zk.out();
    const auto t1 = Clock::now();
    const long got = static_cast<long>(read_to_end(out.fd, 30000).size());
    const double up = std::chrono::duration<double>(Clock::now() - t1).count();
    EXPECT_EQ(got, kTotal);
    EXPECT_TRUE(zk.wait_for_line("sent KB 10240", 30000)) << zk.out();
    zk.finish();
    std::printf("host to QL: %ld bytes in %.2f s, %.0f bytes/s\n", kTotal, down, kTotal / down);
    std::printf("QL to host: %ld bytes in %.2f s, %.0f bytes/s\n", got, up, got / up);
    RecordProperty("host_to_ql_bytes_per_s", static_cast<int>(kTotal / down));
    RecordProperty("ql_to_host_bytes_per_s", static_cast<int>(got / up));
}

// This fixture is a class of its own, so the two-ROM list for Sockets does not apply and the long
// transfer runs once.
INSTANTIATE_TEST_SUITE_P(Roms, SocketSpeed, ::testing::Values("js_rom"));

}  // namespace
