// Host look-ups that never wait: digits and the hosts file answer at once, anything else
// comes from a child process, and two look-ups asked for in turn both finish.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "devices/ip_lookup.h"
#include "time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(HostLookup, DigitsAnswerAtOnce)
{
    HostInfo h;
    int herr = -1;
    ASSERT_EQ(lookup_host_name("10.1.2.3", &h, &herr), LookupState::Found);
    EXPECT_EQ(h.addrs, std::vector<uint32_t>{0x0A010203});
    EXPECT_EQ(h.addrtype, AF_INET);
    EXPECT_EQ(h.length, 4);
    EXPECT_EQ(herr, 0);
    EXPECT_EQ(lookup_host_name("", &h, &herr), LookupState::NotFound);
    EXPECT_EQ(herr, HOST_NOT_FOUND);
}

TEST(HostLookup, TwoLookupsInTurnBothFinish)
{
    // Names a resolver refuses without asking anyone (empty labels): no network is used.
    const std::string names[2] = {"no..such..one", "no..such..two"};
    bool done[2] = {false, false};
    const auto start = Clock::now();
    int calls = 0;
    while (!(done[0] && done[1]) && Clock::now() - start < test_time::scaled(std::chrono::seconds(20))) {
        for (int i = 0; i < 2; ++i) {
            if (done[i]) continue;
            HostInfo h;
            int herr = 0;
            const auto t0 = Clock::now();
            const LookupState st = lookup_host_name(names[i], &h, &herr);
            EXPECT_LT(Clock::now() - t0, test_time::scaled(std::chrono::milliseconds(500))) << "a look-up waited";
            ++calls;
            if (st != LookupState::Pending) {
                EXPECT_EQ(st, LookupState::NotFound) << names[i];
                EXPECT_NE(herr, 0);
                done[i] = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(done[0] && done[1]) << calls << " calls";
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

}  // namespace
