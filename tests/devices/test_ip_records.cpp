// The name-service records written into QL memory, byte for byte, and the checks of the
// memory they go to; the c68 error numbers.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "cpu/bus.h"
#include "devices/ip_lookup.h"
#include "devices/ip_netdb.h"
#include "devices/ip_qlmem.h"
#include "devices/c68_errors.h"
#include "drivers/device_driver.h"
#include "harness.h"

namespace {

constexpr uint32_t kB = 0x30000;

class Records : public ::testing::Test {
protected:
    TestMachine m;
    int32_t saved_top = bus.ram_top;
    void SetUp() override { bus.ram_top = 0x100000; }
    void TearDown() override { bus.ram_top = saved_top; }

    static std::string text(uint32_t a)
    {
        std::string s;
        while (peek_b(a)) s.push_back(static_cast<char>(peek_b(a++)));
        return s;
    }
};

TEST_F(Records, HostWithThreeAddressesAndAliases)
{
    HostInfo h{"multi.example", {"m1", "alias2"}, AF_INET, 4, {0x7F000001, 0x0A000002, 0xC0A80103}};
    ASSERT_EQ(host_convert(kB, h), 0);
    // Fixed part: name, aliases, type, length, address list.
    EXPECT_EQ(peek_l(kB + 0), kB + 20);
    EXPECT_EQ(peek_l(kB + 4), kB + 76);
    EXPECT_EQ(peek_l(kB + 8), static_cast<uint32_t>(AF_INET));
    EXPECT_EQ(peek_l(kB + 12), 4u);
    EXPECT_EQ(peek_l(kB + 16), kB + 36);
    // The name (13 characters) takes (13 + 4) rounded down to 16 bytes.
    EXPECT_EQ(text(kB + 20), "multi.example");
    // Three address pointers and a 0, then the addresses in network order.
    EXPECT_EQ(peek_l(kB + 36), kB + 52);
    EXPECT_EQ(peek_l(kB + 40), kB + 56);
    EXPECT_EQ(peek_l(kB + 44), kB + 60);
    EXPECT_EQ(peek_l(kB + 48), 0u);
    EXPECT_EQ(peek_l(kB + 52), 0x7F000001u);
    EXPECT_EQ(peek_b(kB + 52), 127);
    EXPECT_EQ(peek_l(kB + 56), 0x0A000002u);
    EXPECT_EQ(peek_l(kB + 60), 0xC0A80103u);
    // The alias strings one after another, padded to 4, then their pointer list.
    EXPECT_EQ(text(kB + 64), "m1");
    EXPECT_EQ(text(kB + 67), "alias2");
    EXPECT_EQ(peek_l(kB + 76), kB + 64);
    EXPECT_EQ(peek_l(kB + 80), kB + 67);
    EXPECT_EQ(peek_l(kB + 84), 0u);
    EXPECT_EQ(peek_l(kB + 88), 0u);  // nothing written beyond
}

TEST_F(Records, NamePaddingFollowsItsLength)
{
    // (length + 4) rounded down to a multiple of 4: the next item moves on at 4 and at 8.
    const struct {
        const char* name;
        uint32_t list;
    } cases[] = {{"", 24}, {"abc", 24}, {"abcd", 28}, {"abcdefg", 28}, {"abcdefgh", 32}};
    for (const auto& c : cases) {
        std::memset(mem() + kB, 0xEE, 128);
        ASSERT_EQ(host_convert(kB, HostInfo{c.name, {}, AF_INET, 4, {0x01020304}}), 0);
        EXPECT_EQ(peek_l(kB + 16), kB + c.list) << c.name;
        // No aliases: the aliases field points at a single 0.
        const uint32_t aliases = peek_l(kB + 4);
        EXPECT_EQ(peek_l(aliases), 0u) << c.name;
        EXPECT_EQ(aliases, kB + c.list + 12) << c.name;
    }
}

TEST_F(Records, ServiceProtocolAndNetwork)
{
    char name[] = "http", proto[] = "tcp", www[] = "www";
    char* aliases[] = {www, nullptr};
    servent s{name, aliases, static_cast<int>(htons(80)), proto};
    ASSERT_EQ(serv_convert(kB, &s), 0);
    EXPECT_EQ(text(peek_l(kB)), "http");
    EXPECT_EQ(peek_l(kB + 8), 80u);
    EXPECT_EQ(peek_l(kB + 12), kB + 21);  // the protocol follows the name directly
    EXPECT_EQ(text(kB + 21), "tcp");
    EXPECT_EQ(text(kB + 25), "www");  // after the protocol, padded as a name
    EXPECT_EQ(peek_l(kB + 4), kB + 32);
    EXPECT_EQ(peek_l(kB + 32), kB + 25);
    EXPECT_EQ(peek_l(kB + 36), 0u);

    char pname[] = "udp", palias[] = "UDP";
    char* paliases[] = {palias, nullptr};
    protoent p{pname, paliases, 17};
    ASSERT_EQ(proto_convert(kB, &p), 0);
    EXPECT_EQ(peek_l(kB), kB + 12);
    EXPECT_EQ(text(kB + 12), "udp");
    EXPECT_EQ(peek_l(kB + 8), 17u);
    EXPECT_EQ(text(kB + 16), "UDP");
    EXPECT_EQ(peek_l(kB + 4), kB + 20);
    EXPECT_EQ(peek_l(kB + 20), kB + 16);

    char nname[] = "loopnet";
    char* naliases[] = {nullptr};
    netent n{nname, naliases, AF_INET, 127};
    ASSERT_EQ(net_convert(kB, &n), 0);
    EXPECT_EQ(text(peek_l(kB)), "loopnet");
    EXPECT_EQ(peek_l(kB + 8), static_cast<uint32_t>(AF_INET));
    EXPECT_EQ(peek_l(kB + 12), 127u);
    EXPECT_EQ(peek_l(peek_l(kB + 4)), 0u);
}

TEST_F(Records, RecordsStayInRam)
{
    HostInfo h{"somehost", {"a", "b"}, AF_INET, 4, {1, 2, 3}};
    std::vector<uint8_t> rom(mem(), mem() + 0x20000);
    // In the ROM: bad parameter, nothing written.
    EXPECT_EQ(host_convert(0x100, h), QERR_BP);
    EXPECT_EQ(host_convert(0x1FFF0, h), QERR_BP);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), mem()));
    // Starting in RAM but running past its top: buffer full, nothing written.
    const uint32_t near_top = static_cast<uint32_t>(bus.ram_top) - 8;
    std::memset(mem() + near_top, 0x55, 8);
    EXPECT_EQ(host_convert(near_top, h), QERR_BO);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(peek_b(near_top + i), 0x55);
    EXPECT_EQ(host_convert(0xFFFFFF, h), QERR_BP);
}

TEST(QlMemory, SpansNeverLeaveTheSpaceOrWriteTheRom)
{
    TestMachine m;
    const int32_t saved = bus.ram_top;
    bus.ram_top = 0x80000;
    EXPECT_NE(ql_read_span(0, 16), nullptr);            // the ROM may be read
    EXPECT_NE(ql_read_span(0xFFFFF0, 16), nullptr);
    EXPECT_EQ(ql_read_span(0xFFFFF0, 17), nullptr);     // past the end of the space
    EXPECT_EQ(ql_read_span(0x20000, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(ql_write_span(0x1FFFF, 1), nullptr);      // ROM and I/O
    EXPECT_NE(ql_write_span(0x20000, 0x60000), nullptr);
    EXPECT_EQ(ql_write_span(0x20000, 0x60001), nullptr);  // past the RAM top
    EXPECT_EQ(ql_write_span(0x7FFFF, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(ql_write_span(0x01000000 + 0x30000, 4), ql_write_span(0x30000, 4));  // 24-bit bus
    std::string s;
    poke_b(0x30000, 'h');
    poke_b(0x30001, 'i');
    poke_b(0x30002, 0);
    EXPECT_TRUE(ql_cstring(0x30000, 10, &s));
    EXPECT_EQ(s, "hi");
    EXPECT_FALSE(ql_cstring(0x30000, 1, &s));  // no terminator within the limit
    std::memset(mem() + 0xFFFFF0, 'x', 16);
    EXPECT_FALSE(ql_cstring(0xFFFFF0, 100, &s));  // runs off the end of the space
    bus.ram_top = saved;
}

TEST(C68Errors, SocketErrorsMapInOrder)
{
    const int mapped[] = {ENOTSOCK,     EDESTADDRREQ, EMSGSIZE,     EPROTOTYPE, ENOPROTOOPT, EPROTONOSUPPORT,
                          ESOCKTNOSUPPORT, ENOTSUP,   EPFNOSUPPORT, EAFNOSUPPORT, EADDRINUSE, EADDRNOTAVAIL,
                          ENETDOWN,     ENETUNREACH,  ENETRESET,    ECONNABORTED, ECONNRESET, ENOBUFS,
                          EISCONN,      ENOTCONN,     ESHUTDOWN,    ETOOMANYREFS, ETIMEDOUT,  ECONNREFUSED,
                          EHOSTDOWN,    EHOSTUNREACH, EALREADY,     EINPROGRESS};
    for (int i = 0; i < 28; ++i) EXPECT_EQ(c68err(mapped[i]), 40 + i) << mapped[i];
    EXPECT_EQ(c68err(ECONNREFUSED), 63);
    for (int e : {0, EINTR, EAGAIN, EINVAL, 87, 116, -1, 100000}) EXPECT_EQ(c68err(e), -1) << e;
}

TEST(HostsFile, AllAddressesOfANameInOrder)
{
    char path[] = "/tmp/zk-hosts-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "# test hosts\n127.0.0.1 localhost\n10.0.0.1 multi m-alias # first\n"
                           "::1 multi\n10.0.0.2 Multi\nbogus multi\n192.168.1.3 other multi\n";
    HostInfo h;
    ASSERT_TRUE(hosts_file_lookup(path, "MULTI", &h));
    EXPECT_EQ(h.name, "multi");
    EXPECT_EQ(h.aliases, std::vector<std::string>{"m-alias"});
    EXPECT_EQ(h.addrs, (std::vector<uint32_t>{0x0A000001, 0x0A000002, 0xC0A80103}));
    EXPECT_EQ(h.addrtype, AF_INET);
    EXPECT_FALSE(hosts_file_lookup(path, "nothere", &h));
    EXPECT_FALSE(hosts_file_lookup("/nonexistent/hosts", "multi", &h));
    std::remove(path);
}

}  // namespace
