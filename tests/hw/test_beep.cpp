// The beeper on the machine: command 10's parameter block as both ROMs send it, the timing
// of a tone, the IPC status bit and Minerva's bit-serial status exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "harness.h"
#include "hw/beeper.h"
#include "hw/ipc_keyboard.h"
#include "hw/ipc_link.h"
#include "qdos/abi.h"
#include "qdos/ipc_patches.h"
#include "qdos/registry.h"

namespace {

// One recorded parameter block and the tone it must decode to. The rows pair the two ROMs on the
// same BEEP, so a decoder that ignored the mask would fail one row of a pair.
struct BlockCase {
    const char* what;
    // Tells how the bytes of a pair are ordered: pitch 30 arrives as 1f 00 under 0x4444AA66 and as
    // 00 1f under 0x1111AA99, while the length 10000 is 10 27 under both.
    uint32_t mask;
    std::vector<uint8_t> params;
    // Pitches travel as one more than the BEEP argument, modulo 256: 30 is sent as 0x1f, 254 as
    // 0xff and 255 as 0. The last two values sit in the block in the reverse of BEEP's argument
    // order.
    BeepTone want;
};

// The 16 bytes that arrived from BEEP under each ROM (recorded from the running ROMs).
const BlockCase kBlocks[] = {
    {"js BEEP 10000,30", 0x4444AA66,
     {0x1f, 0, 0x1f, 0, 0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0},
     {30, 30, 0, 10000, 0, 0, 0, 0}},
    {"minerva BEEP 10000,30", 0x1111AA99,
     {0, 0x1f, 0, 0x1f, 0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0},
     {30, 30, 0, 10000, 0, 0, 0, 0}},
    {"js BEEP 1000,10,20,3,4,1,5,6", 0x4444AA66,
     {0x0b, 0, 0x15, 0, 3, 0, 0xe8, 3, 4, 0, 1, 0, 6, 0, 5, 0},
     {10, 20, 3, 1000, 4, 1, 6, 5}},
    {"minerva BEEP 1000,10,20,3,4,1,5,6", 0x1111AA99,
     {0, 0x0b, 0, 0x15, 3, 0, 0xe8, 3, 0, 4, 0, 1, 0, 6, 0, 5},
     {10, 20, 3, 1000, 4, 1, 6, 5}},
    {"js BEEP 1000,255,0,1,-1,15,15,15", 0x4444AA66,
     {0, 1, 1, 0, 1, 0, 0xe8, 3, 0xff, 0xff, 0x0f, 0, 0x0f, 0, 0x0f, 0},
     {255, 0, 1, 1000, -1, 15, 15, 15}},
    {"minerva BEEP 1000,255,0,1,-1,15,15,15", 0x1111AA99,
     {0, 0, 0, 1, 1, 0, 0xe8, 3, 0xff, 0xff, 0, 0x0f, 0, 0x0f, 0, 0x0f},
     {255, 0, 1, 1000, -1, 15, 15, 15}},
    {"js BEEP 1000,254,0,1,-8", 0x4444AA66,
     {0xff, 0, 1, 0, 1, 0, 0xe8, 3, 0xf8, 0xff, 0, 0, 0, 0, 0, 0},
     {254, 0, 1, 1000, -8, 0, 0, 0}},
};

TEST(BeepDecode, BothRomsEncodingsGiveTheTone)
{
    for (const BlockCase& c : kBlocks) {
        // Only a pointer is passed, with no length, so each row has to supply all 16 bytes.
        BeepTone t = decode_beep(c.mask, c.params.data());
        EXPECT_EQ(t.pitch1, c.want.pitch1) << c.what;
        EXPECT_EQ(t.pitch2, c.want.pitch2) << c.what;
        EXPECT_EQ(t.grd_x, c.want.grd_x) << c.what;
        EXPECT_EQ(t.length, c.want.length) << c.what;
        EXPECT_EQ(t.grd_y, c.want.grd_y) << c.what;
        EXPECT_EQ(t.wrap, c.want.wrap) << c.what;
        EXPECT_EQ(t.random, c.want.random) << c.what;
        EXPECT_EQ(t.fuzz, c.want.fuzz) << c.what;
    }
}

// One entry per sink call, null for a stop. Non-null entries all point at last_tone, so they show
// that a tone started, while its values are those of the latest one.
std::vector<const BeepTone*> heard;
BeepTone last_tone;
void record_sink(const BeepTone* t)
{
    if (t) last_tone = *t;
    heard.push_back(t ? &last_tone : nullptr);
}

class BeepMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        heard.clear();
        zk::reset_registry();
        zk::add_beep_sink(record_sink);
        beep_stop();
        // beep_stop() may have reported a stop to the sink just registered; dropping it lets the
        // tests count from zero.
        heard.clear();
        ipc_link_reset();
    }
    void TearDown() override
    {
        // The beeper's state outlives a test, and some end with a tone still sounding.
        beep_stop();
        zk::reset_registry();
    }
};

TEST_F(BeepMachine, ToneSoundsForItsLengthThenStatusFalls)
{
    BeepTone t;
    // A unit is 72 microseconds: 1389 * 72 = 100008.
    t.length = 1389;  // 100 ms
    beep_start(t);
    EXPECT_TRUE(beep_sounding());
    EXPECT_EQ(ipc.sound_on, 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NE(heard[0], nullptr);
    // The deadline only keeps a tone that never ends from hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (beep_sounding() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(beep_sounding());
    EXPECT_EQ(ipc.sound_on, 0);
}

TEST_F(BeepMachine, LengthZeroSoundsUntilStopped)
{
    BeepTone t;
    t.length = 0;
    beep_start(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(beep_sounding());
    beep_stop();
    EXPECT_FALSE(beep_sounding());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], nullptr);
}

TEST_F(BeepMachine, TrapCommandsStartAndStopAndMarkTheSystemVariable)
{
    TestMachine m;
    constexpr uint32_t block = 0x30000;
    // Command 10, the count 16, the mask with its high byte first, the 16 parameters, then one
    // closing byte.
    std::vector<uint8_t> bytes = {0x0a, 0x10, 0x44, 0x44, 0xaa, 0x66, 0x1f, 0, 0x1f, 0, 0, 0, 0x10, 0x27,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    m.load_bytes(block, bytes);
    poke_b(qdos::kSysVars + qdos::kSvSound, 0);
    cpu.set_areg(3, block);
    EXPECT_TRUE(ipc_trap_command());
    EXPECT_EQ(ipc.sound_on, 1);
    EXPECT_EQ(peek_b(qdos::kSysVars + qdos::kSvSound), 0xFF);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(last_tone.pitch1, 30);
    EXPECT_EQ(last_tone.length, 10000);

    // Only the command byte changes; the old tone's parameters stay behind it.
    poke_b(block, 0x0b);
    EXPECT_TRUE(ipc_trap_command());
    EXPECT_EQ(ipc.sound_on, 0);
    EXPECT_EQ(peek_b(qdos::kSysVars + qdos::kSvSound), 0);
}

// One status exchange on the link as Minerva makes it: four command bits, eight reply bits.
int link_status()
{
    const int command[4] = {0, 0, 0, 1};
    int reply = 0;
    for (int i = 0; i < 12; ++i) {
        // A 0 bit is written as 0x0C and a 1 bit as 0x0E; the eight reply bits are each clocked by
        // a 0x0E.
        ipc_link_write(i < 4 && !command[i] ? 0x0C : 0x0E);
        // The reply bit is read from bit 7 after each write, most significant first.
        if (i >= 4) reply = (reply << 1) | ((ipc_link_status() & 0x80) ? 1 : 0);
    }
    return reply;
}

TEST_F(BeepMachine, MinervaStatusExchangeCarriesTheSoundBit)
{
    EXPECT_EQ(link_status(), 0);
    BeepTone t;
    beep_start(t);
    EXPECT_EQ(link_status(), 0x02);
    EXPECT_EQ(link_status(), 0x02);  // exchange after exchange
    beep_stop();
    EXPECT_EQ(link_status(), 0);
    // Any other write starts afresh.
    beep_start(t);
    // Leaves an exchange one bit in, then breaks it off with 0x01. Were that bit still counted,
    // the next exchange would be out of step.
    ipc_link_write(0x0E);
    ipc_link_write(0x01);
    EXPECT_EQ(link_status(), 0x02);
}

}  // namespace
