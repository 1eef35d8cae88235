// The QL's own speed: a 68000 program run the way the run loop runs it, one frame's
// allowance of instructions per tick, with the frame interrupt of every tick taken.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "cpu/execute.h"
#include "cpu/bus.h"
#include "harness.h"
#include "hw/zx8302.h"
#include "hw/ipc_keyboard.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "hw/speed.h"

namespace {

constexpr uint32_t kMain = 0x1000;
constexpr uint32_t kHandler = 0x2000;

// The main program counts its loops in D0; the level-2 handler counts frames in D1 and
// acknowledges the interrupt as QDOS does, by writing the interrupt register again.
//   loop:    ADDQ.L #1,D0 ; BRA.S loop
//   handler: ADDQ.L #1,D1 ; MOVE.B #8,$18021 ; RTE
const std::vector<uint16_t> kLoop = {0x5280, 0x60FC};
const std::vector<uint16_t> kFrameHandler = {0x5281, 0x13FC, 0x0008, 0x0001, 0x8021, 0x4E73};
constexpr int kHandlerInstructions = 3;

class QLSpeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.set_kind(0x18000, 0x1000, kPageIO);
        m.load(kMain, kLoop);
        m.load(kHandler, kFrameHandler);
        m.set_vector(26, kHandler);
        m.start(kMain);
        m.set_sr(0x2000);  // supervisor, interrupts of every level allowed
        cpu.reg[0] = cpu.reg[1] = 0;
        zx8302.int_control = 0x08;
        zx8302.int_status = 0;
        doPoll = 0;
    }
    void TearDown() override
    {
        zk::set_ql_speed(0);
        zk::speed_free_start_up(false);
        zx8302.int_control = zx8302.int_status = 0;
        cpu.pendingInterrupt = 0;
        doPoll = 0;
    }

    // One tick of the timer and everything the run loop does with it until the frame's
    // allowance is spent. Returns the instructions the loop was given.
    int run_frame()
    {
        ticks.serial = (ticks.serial + 1) & 0x3FFFFFFF;
        doPoll = 1;  // as the timer's signal handler does
        int given = 0;
        for (int n; (n = zk::speed_next_chunk(3000)) > 0;) {
            ExecuteChunk(n - 1);
            zk::speed_spent(n);
            given += n;
        }
        return given;
    }
    TestMachine m;
};

struct SpeedCase {
    const char* setting;
    int per_frame;
};

class QLSpeedSettings : public QLSpeed, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(QLSpeedSettings, EachFrameRunsItsAllowanceAndTakesItsInterrupt)
{
    ASSERT_TRUE(zk::parse_ql_speed(GetParam().setting));
    ASSERT_TRUE(zk::speed_limited());
    const int frames = 6;
    for (int f = 1; f <= frames; ++f) {
        EXPECT_EQ(run_frame(), GetParam().per_frame) << "frame " << f;
        EXPECT_EQ(cpu.dreg(1), static_cast<uint32_t>(f)) << "one frame interrupt per tick";
    }
    // Two instructions a loop; the handler's three each frame come out of the same allowance.
    uint32_t expected = static_cast<uint32_t>(frames * (GetParam().per_frame - kHandlerInstructions) / 2);
    EXPECT_NEAR(static_cast<double>(cpu.dreg(0)), expected, frames);
}

INSTANTIATE_TEST_SUITE_P(Settings, QLSpeedSettings,
                         ::testing::Values(SpeedCase{"ql", 8000}, SpeedCase{"1", 8000}, SpeedCase{"2", 16000},
                                           SpeedCase{"0.5", 4000}, SpeedCase{"2.5x", 20000},
                                           SpeedCase{" 10 ", 80000}));

TEST_F(QLSpeed, ASpentFrameRunsNothingMoreUntilTheNextTick)
{
    zk::set_ql_speed(1);
    run_frame();
    uint32_t loops = cpu.dreg(0);
    EXPECT_EQ(zk::speed_next_chunk(3000), 0);
    EXPECT_EQ(zk::speed_next_chunk(3000), 0);
    EXPECT_EQ(cpu.dreg(0), loops);
    // Ticks the host was too slow for are not made up later: the next frame has one
    // allowance, however many ticks went by.
    ticks.serial = (ticks.serial + 5) & 0x3FFFFFFF;
    EXPECT_EQ(run_frame(), 8000);
}

TEST_F(QLSpeed, UnlimitedAndUnreadableSettings)
{
    for (const char* unlimited : {"0", "max", "unlimited", "MAX"}) {
        zk::set_ql_speed(1);
        EXPECT_TRUE(zk::parse_ql_speed(unlimited)) << unlimited;
        EXPECT_FALSE(zk::speed_limited()) << unlimited;
    }
    zk::set_ql_speed(3);
    for (const char* bad : {"", "fast", "-1", "2y", "nan", "inf"}) {
        EXPECT_FALSE(zk::parse_ql_speed(bad)) << bad;
        EXPECT_DOUBLE_EQ(zk::ql_speed(), 3) << "left as it was after " << bad;
    }
    // Out-of-range factors are held to what the loop can do.
    EXPECT_TRUE(zk::parse_ql_speed("0.01"));
    EXPECT_DOUBLE_EQ(zk::ql_speed(), 0.1);
    EXPECT_TRUE(zk::parse_ql_speed("1e6"));
    EXPECT_DOUBLE_EQ(zk::ql_speed(), 1000);
}

// KEYROW through trap #1 is answered at once, but on a QL its 16 bits cross the serial link to
// the 8049 one by one: held to the QL's pace, a program that polls the keyboard makes as many
// calls in a frame as a QL would, not the hundreds an instant answer would allow.
//   loop: MOVEQ #$11,D0 ; TRAP #1 ; ADDQ.L #1,D2 ; BRA.S loop      (A3: the KEYROW block)
TEST_F(QLSpeed, KeyboardRowsTakeTheTimeOfTheLink)
{
    install_rom_routines();
    m.load(kMain, {0x7011, 0x4E41, 0x5282, 0x60F8});
    const uint32_t block = 0x3000;
    m.load(block, {0x0901, 0x0000, 0x0000, 0x0102});  // row 1, 4 bits out, 8 bits back
    cpu.set_areg(3, block);
    cpu.reg[2] = 0;
    ipc.keyrow[1] = 0x08;

    // At full speed the answer costs nothing: four instructions a loop.
    ExecuteChunk(3999);
    EXPECT_EQ(cpu.dreg(2), 1000u);
    EXPECT_EQ(cpu.dreg(1), 0x08u) << "the row";

    cpu.reg[2] = 0;
    zk::set_ql_speed(1);
    const int frames = 6;
    for (int f = 0; f < frames; ++f) run_frame();
    // 4 instructions, 16 bits of 15 and the trap's 80 around them: 324 a loop.
    const double per_loop = 4 + 16 * 15 + 80;
    EXPECT_NEAR(static_cast<double>(cpu.dreg(2)), frames * (8000 - kHandlerInstructions) / per_loop, frames);
    ipc.keyrow[1] = 0;
}

// The fast start: the ROM's start-up runs unpaced until it looks for extension ROMs; then
// the pace holds, from a fresh frame.
TEST_F(QLSpeed, StartUpRunsFreeUntilItIsDone)
{
    zk::set_ql_speed(1);
    zk::speed_free_start_up(true);
    EXPECT_FALSE(zk::speed_limited());
    ExecuteChunk(20000);
    EXPECT_GT(cpu.dreg(0), 8000u) << "more than a frame's allowance";
    zk::speed_start_up_done();
    EXPECT_TRUE(zk::speed_limited());
    EXPECT_EQ(run_frame(), 8000);
    zk::speed_start_up_done();  // once only: nothing changes
    EXPECT_TRUE(zk::speed_limited());
}

}  // namespace
