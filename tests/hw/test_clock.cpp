// The emulated clock: QL time, its conversion to and from Unix time, the time zone, the clock
// registers of the I/O page and the clock calls of trap #1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <sys/time.h>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "harness.h"
#include "qdos/abi.h"
#include "hw/clock.h"
#include "hw/zx8302.h"
#include "qdos/clock_calls.h"
#include "support/env_var.h"

namespace {

constexpr int64_t kEpoch = 283996800;  // 1 January 1961 to 1 January 1970

class Clock : public ::testing::Test {
protected:
    void SetUp() override
    {
        zx8302.clock_ahead = 0;
        m.set_kind(0x18000, 0x1000, kPageIO);
    }
    void TearDown() override
    {
        zx8302.clock_ahead = 0;
        tzset();
        init_utc_offset();
    }
    // The QL time the host clock gives now, read as the clock reads it: time() may still give
    // the second before for a moment after gettimeofday() has moved on.
    static int64_t expected_now()
    {
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        return static_cast<int64_t>(tv.tv_sec) + zx8302.utc_offset + kEpoch;
    }

    TestMachine m;
};

TEST_F(Clock, TimeZoneOffset)
{
    struct Case {
        const char* tz;
        int64_t offset;
    } cases[] = {{"UTC0", 0}, {"EST5", -5 * 3600}, {"JST-9", 9 * 3600}, {"NPT-5:45", 5 * 3600 + 45 * 60}};
    for (const Case& c : cases) {
        EnvVar tz("TZ", c.tz);
        tzset();
        init_utc_offset();
        EXPECT_EQ(zx8302.utc_offset, c.offset) << c.tz;
    }
}

TEST_F(Clock, ConversionsBetweenUnixAndQLTime)
{
    EnvVar tz("TZ", "JST-9");
    tzset();
    init_utc_offset();
    EXPECT_EQ(ux2qltime(0), static_cast<uint32_t>(kEpoch + 9 * 3600));
    for (int64_t t : {int64_t{0}, int64_t{1}, int64_t{1000000000}, int64_t{1700000000}, int64_t{-kEpoch - 9 * 3600}})
        EXPECT_EQ(ql2uxtime(ux2qltime(t)), t) << t;
    // The offset of a set clock does not enter file dates.
    zx8302.clock_ahead = 12345;
    EXPECT_EQ(ux2qltime(0), static_cast<uint32_t>(kEpoch + 9 * 3600));
}

TEST_F(Clock, GetDateTimeIsHostTimeInTheQLEpoch)
{
    init_utc_offset();
    uint32_t stored = 0;
    int64_t before = expected_now();
    uint32_t t = GetDateTime(&stored);
    int64_t after = expected_now();
    EXPECT_EQ(t, stored);
    EXPECT_GE(static_cast<int64_t>(t), before);
    EXPECT_LE(static_cast<int64_t>(t), after);
    EXPECT_EQ(ReadQlClock() - t <= 1, true);
}

TEST_F(Clock, ClockRegistersGiveTheTimeMostSignificantByteFirst)
{
    // Retry across a second boundary so that all reads see the same second.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t t0 = ReadQlClock();
        uint32_t bytes = 0;
        for (uint32_t a = 0x18000; a < 0x18004; ++a) bytes = (bytes << 8) | ReadByte(a);
        uint32_t words = (static_cast<uint32_t>(ReadWord(0x18000)) << 16) | ReadWord(0x18002);
        uint32_t longword = ReadLong(0x18000);
        if (ReadQlClock() != t0) continue;
        EXPECT_EQ(bytes, t0);
        EXPECT_EQ(words, t0);
        EXPECT_EQ(longword, t0);
        return;
    }
    FAIL() << "the clock did not hold still for three attempts";
}

TEST_F(Clock, WritesToTheClockAreIgnored)
{
    uint32_t t0 = ReadQlClock();
    WriteByte(0x18000, 0xFF);
    WriteByte(0x18001, 0xFF);
    EXPECT_LE(ReadQlClock() - t0, 1u);
    EXPECT_EQ(zx8302.clock_ahead, 0);
}

TEST_F(Clock, TrapOneReadSetAndAdjust)
{
    // Read: D1 = now, D0 = 0.
    cpu.reg[0] = qdos::kMtRclck;
    ASSERT_TRUE(ClockTrap(0x13));
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_LE(static_cast<uint32_t>(cpu.reg[1]) - ReadQlClock() + 1, 1u);

    // Set to 0 (1 January 1961): the next read is near 0; D1 keeps the value passed.
    cpu.reg[0] = qdos::kMtSclck;
    cpu.reg[1] = 0;
    ASSERT_TRUE(ClockTrap(0x14));
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_EQ(cpu.reg[1], 0);
    ASSERT_TRUE(ClockTrap(0x13));
    EXPECT_LE(cpu.dreg(1), 1u);

    // Set to a value with the top bit set, as QL times after 2029 have.
    cpu.reg[1] = static_cast<int32_t>(0xF0000000u);
    ASSERT_TRUE(ClockTrap(0x14));
    EXPECT_LE(ReadQlClock() - 0xF0000000u, 1u);

    // Adjust by +3600: one hour later, returned in D1.
    uint32_t before = ReadQlClock();
    cpu.reg[1] = 3600;
    ASSERT_TRUE(ClockTrap(0x15));
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_LE(cpu.dreg(1) - (before + 3600), 1u);

    // Adjust by -7200 and by 0.
    before = ReadQlClock();
    cpu.reg[1] = -7200;
    ASSERT_TRUE(ClockTrap(0x15));
    EXPECT_LE(cpu.dreg(1) - (before - 7200), 1u);
    before = ReadQlClock();
    cpu.reg[0] = qdos::kMtAclck;
    cpu.reg[1] = 0;
    ASSERT_TRUE(ClockTrap(0x15));
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_LE(cpu.dreg(1) - before, 1u);

    // The clock registers follow the set clock.
    EXPECT_LE(ReadLong(0x18000) - ReadQlClock() + 1, 1u);

    // Other keys are not clock calls.
    cpu.reg[0] = qdos::kMtBaud;
    EXPECT_FALSE(ClockTrap(0x12));
    EXPECT_FALSE(ClockTrap(0x16));
    EXPECT_EQ(cpu.reg[0], 0x12);
}

}  // namespace
