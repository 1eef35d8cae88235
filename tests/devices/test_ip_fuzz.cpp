// Hostile programs: random private operations 80 to 124 with random registers (addresses
// anywhere in the 16 MB space, lengths up to 4 GB) on socket channels of every kind. The
// host must neither crash nor wait, and nothing outside RAM may change.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "ip_fixture.h"

namespace {

using namespace ipfix;
using Clock = std::chrono::steady_clock;

TEST_F(IpChannels, RandomOperationsWithRandomRegisters)
{
    char tmpl[] = "/tmp/zk-ipfuzz-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    uint16_t port;
    HostSock l = tcp_listener(&port);
    const std::string tcp = "*tcp_127.0.0.1:" + std::to_string(port);

    std::vector<uint32_t> chans;
    uint32_t ch, id;
    ASSERT_EQ(open(kDrvTcp, tcp, 1, &ch), 0);
    chans.push_back(ch);
    HostSock peer(::accept(l.fd, nullptr, nullptr));
    ASSERT_EQ(open(kDrvTcp, tcp, 0, &ch), 0);
    chans.push_back(ch);
    ASSERT_EQ(open(kDrvUdp, "*udp_127.0.0.1:" + std::to_string(port), 1, &ch), 0);
    chans.push_back(ch);
    ASSERT_EQ(open(kDrvUxs, "*uxs_" + (dir / "s").string(), 2, &ch, &id), 0);
    chans.push_back(ch);
    ASSERT_EQ(open(kDrvUxd, "*uxd_" + (dir / "d").string(), 3, &ch), 0);
    chans.push_back(ch);
    ASSERT_EQ(open(kDrvSck, "*sck_", 0, &ch), 0);
    chans.push_back(ch);
    ASSERT_EQ(::send(peer.fd, "some bytes to read", 18, 0), 18);

    // Addresses the program might name: a loopback address and a path in the test's
    // directory, so that no random connect or send leaves this machine.
    constexpr uint32_t kAddrs = 0x50000;
    poke_w(kAddrs, AF_INET);
    poke_w(kAddrs + 2, port);
    poke_l(kAddrs + 4, 0x7F000001);
    poke_w(kAddrs + 32, AF_UNIX);
    const std::string upath = (dir / "s").string();
    for (size_t i = 0; i < upath.size(); ++i) poke_b(kAddrs + 34 + static_cast<uint32_t>(i), static_cast<uint8_t>(upath[i]));
    poke_l(kAddrs + 200, kAddrs);
    poke_l(kAddrs + 204, 16);

    const uint32_t top = static_cast<uint32_t>(RTOP);
    const std::vector<uint8_t> low(mem() + 0x9000, mem() + 0x20000);
    const std::vector<uint8_t> high(mem() + top, mem() + kSpaceSize + kImageMargin);

    std::mt19937 rng(20261220);
    auto any = [&] { return static_cast<uint32_t>(rng()); };
    auto address = [&]() -> uint32_t {
        switch (rng() % 8) {
        case 0: return 0;
        case 1: return kAddrs + (rng() % 4) * 32;
        case 2: return kAddrs + 200;
        case 3: return rng() % 0x20000;                       // ROM and I/O
        case 4: return top - (rng() % 64);                    // the RAM top
        case 5: return 0xFFFFFF - (rng() % 64);               // the end of the space
        case 6: return kBuf + (rng() % 0x1000);
        default: return any();
        }
    };
    auto length = [&]() -> uint32_t {
        switch (rng() % 5) {
        case 0: return rng() % 32;
        case 1: return 0xFFFFFFFF - (rng() % 16);
        case 2: return 0x7FFFFFFF;
        case 3: return rng() % 0x20000;
        default: return any();
        }
    };

    const auto start = Clock::now();
    double slowest = 0;
    int calls = 0;
    while (calls < 30000 && Clock::now() - start < std::chrono::seconds(15)) {
        const uint32_t c = chans[rng() % chans.size()];
        const int op = 80 + static_cast<int>(rng() % 45);
        const int32_t d1 = static_cast<int32_t>(rng() % 3 ? length() : address());
        const int32_t d2 = static_cast<int32_t>(rng() % 3 ? length() : any());
        const auto t0 = Clock::now();
        const Regs r = io(c, op, d1, d2, address(), address());
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - t0).count());
        EXPECT_LE(r.d0, 0x7FFFFFFF);
        ++calls;
        if (calls % 256 == 0)
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {}  // look-up children
    }
    std::printf("%d operations, the slowest took %.3f s\n", calls, slowest);
    EXPECT_GT(calls, 1000);
    EXPECT_LT(slowest, 1.0) << "an operation waited";
    EXPECT_TRUE(std::equal(low.begin(), low.end(), mem() + 0x9000)) << "the ROM area changed";
    EXPECT_TRUE(std::equal(high.begin(), high.end(), mem() + top)) << "memory above RAM or past the space changed";
    // The channels still work.
    for (uint32_t c : chans) EXPECT_NE(io(c, 124).d0, QERR_NO);
    for (uint32_t c : chans) close(c);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    std::filesystem::remove_all(dir);
}

}  // namespace
