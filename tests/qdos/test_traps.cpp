// The trap intercepts and the nested calls into QDOS, on small hand-made handlers.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "harness.h"
#include "qdos/abi.h"
#include "hw/ipc_keyboard.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "qdos/traps.h"
#include "qdos/registry.h"
#include "qdos/script_channel.h"

namespace {

constexpr uint32_t kHandler = 0x5000;
constexpr uint32_t kEntry = 0x1000;  // where the host routine pretends to be running

class Traps : public testing::Test {
protected:
    void SetUp() override
    {
        m_.start(kEntry, 0x8000);
        clear_keyboard_state();
    }
    TestMachine m_;
};

// A QDOS-like trap #1 handler: keeps the key, answers in D1 and A0, reads the poll counter
// that a nested run holds at 0, clears D0 and returns with RTE.
const std::vector<uint16_t> kTrapHandler = {
    0x2400,                  // MOVE.L D0,D2
    0x7205,                  // MOVEQ #5,D1
    0x41F8, 0x6000,          // LEA $6000.W,A0
    0x3C39, 0x0002, 0x8030,  // MOVE.W $28030,D6
    0x7000,                  // MOVEQ #0,D0
    0x4E73,                  // RTE
};

TEST_F(Traps, QLtrapReturnsResultsWithPcAndStackUnchanged)
{
    m_.set_vector(33, kHandler);
    m_.load(kHandler, kTrapHandler);
    poke_w(qdos::kSysVars + qdos::kSvPollm, 0x1234);
    m_.set_sr(0x2015);  // X, Z, C set
    cpu.budget = 77;
    cpu.saved_budget = 55;

    QLtrap(1, 0x18, 1000);

    EXPECT_EQ(cpu.dreg(0), 0u);
    EXPECT_EQ(cpu.dreg(2), 0x18u);  // the key arrived in D0
    EXPECT_EQ(cpu.dreg(1), 5u);
    EXPECT_EQ(cpu.areg(0), 0x6000u);
    EXPECT_EQ(cpu.dreg(6), 0u);  // the poll counter reads 0 during the run...
    EXPECT_EQ(peek_w(qdos::kSysVars + qdos::kSvPollm), 0x1234);  // ...and is back afterwards
    EXPECT_EQ(pc_address(), kEntry);
    EXPECT_EQ(cpu.areg(7), 0x8000u);
    EXPECT_EQ(m_.sr(), 0x2015);
    EXPECT_EQ(cpu.budget, 77);  // the caller's budget is its own again
    EXPECT_EQ(cpu.saved_budget, 55);
    EXPECT_EQ(cpu.extraFlag, 0);
}

TEST_F(Traps, QLtrapFromUserModeUsesTheSupervisorStack)
{
    m_.set_vector(33, kHandler);
    m_.load(kHandler, kTrapHandler);
    m_.set_sr(0x2000);
    cpu.ssp = 0x9000;
    m_.set_sr(0x0000);  // user mode: A7 is the user stack
    cpu.reg[15] = 0x7000;

    QLtrap(1, 0, 1000);

    EXPECT_EQ(cpu.dreg(1), 5u);
    EXPECT_EQ(cpu.supervisor, 0);
    EXPECT_EQ(cpu.areg(7), 0x7000u);
    EXPECT_EQ(cpu.ssp, 0x9000);
    EXPECT_EQ(peek_l(0x9000 - 4), kEntry);  // the frame went on the supervisor stack
}

// The frame interrupt may be due when a nested trap starts: the trap is taken first, then the
// interrupt if the mask allows, and the call still runs to the handler's RTE.
TEST_F(Traps, InterruptDueDuringANestedTrapDoesNotEndTheCall)
{
    struct Case {
        int mask;
        bool taken;
    };
    for (Case c : {Case{0, true}, Case{3, false}}) {
        SCOPED_TRACE(c.mask);
        TestMachine m;
        m.start(kEntry, 0x8000);
        m.set_vector(33, kHandler);
        m.load(kHandler, kTrapHandler);
        m.set_vector(26, 0x5400);                // level-2 autovector
        m.load(0x5400, {0x7E01, 0x4E73});        // MOVEQ #1,D7; RTE
        m.set_sr(static_cast<uint16_t>(0x2000 | c.mask << 8));
        cpu.pendingInterrupt = 2;

        QLtrap(1, 0x18, 1000);

        EXPECT_EQ(cpu.dreg(0), 0u);
        EXPECT_EQ(cpu.dreg(1), 5u);
        EXPECT_EQ(cpu.dreg(7), c.taken ? 1u : 0u);
        EXPECT_EQ(cpu.pendingInterrupt, c.taken ? 0 : 2);
        EXPECT_EQ(pc_address(), kEntry);
        EXPECT_EQ(cpu.areg(7), 0x8000u);
        cpu.pendingInterrupt = 0;
    }
}

TEST_F(Traps, NestedRunEndsAtItsInstructionLimit)
{
    m_.set_vector(33, kHandler);
    m_.load(kHandler, {0x5287, 0x60FC});  // ADDQ.L #1,D7; BRA.S back: never returns
    QLtrap(1, 0, 101);
    // The trap is taken first; then 101 instructions run, the last of them an ADDQ.
    EXPECT_EQ(cpu.dreg(7), 51u);
    EXPECT_EQ(pc_address(), kHandler + 2);
}

TEST_F(Traps, QLsubrAndQLvectorReturnThroughRts)
{
    m_.load(kHandler, {0x7609, 0x4E75});  // MOVEQ #9,D3; RTS
    QLsubr(kHandler, 100);
    EXPECT_EQ(cpu.dreg(3), 9u);
    EXPECT_EQ(pc_address(), kEntry);
    EXPECT_EQ(cpu.areg(7), 0x8000u);

    cpu.reg[3] = 0;
    poke_w(0xC2, kHandler);  // a QDOS vector: the routine's address as a word
    QLvector(0xC2, 100);
    EXPECT_EQ(cpu.dreg(3), 9u);
    EXPECT_EQ(pc_address(), kEntry);
    EXPECT_EQ(cpu.areg(7), 0x8000u);
}

TEST_F(Traps, NestedCodeRunningOffTheTopOfTheSpaceWrapsToZero)
{
    // Four NOPs in the last 8 bytes of the space, and ADDQ #1,D7 ; RTS at address 0.
    m_.load(0xFFFFF8, {0x4E71, 0x4E71, 0x4E71, 0x4E71});
    m_.load(0, {0x5287, 0x4E75});
    QLsubr(0xFFFFF8, 100);
    EXPECT_EQ(cpu.dreg(7), 1u);
    EXPECT_EQ(pc_address(), kEntry);
    EXPECT_EQ(cpu.areg(7), 0x8000u);
}

// A routine that runs for many chunks' worth of instructions comes back with every one of
// them executed, whatever the budget it was given beyond that.
TEST_F(Traps, NestedRunLongerThanAChunkCountsEveryInstruction)
{
    // MOVE.L #25000,D0; loop: ADDQ.L #1,D7; SUBQ.L #1,D0; BNE.S loop; RTS
    m_.load(0x5200, {0x203C, 0x0000, 0x61A8, 0x5287, 0x5380, 0x66FA, 0x4E75});
    const int executed = 1 + 3 * 25000 + 1;
    for (int budget : {executed, executed + 1, 10 * executed}) {
        cpu.reg[7] = 0;
        QLsubr(0x5200, budget);
        EXPECT_EQ(cpu.dreg(7), 25000u) << budget;
        EXPECT_EQ(pc_address(), kEntry) << budget;
        EXPECT_EQ(cpu.areg(7), 0x8000u) << budget;
    }
    // One instruction short of the RTS: the run ends inside the routine.
    cpu.reg[7] = 0;
    QLsubr(0x5200, executed - 1);
    EXPECT_EQ(cpu.dreg(7), 25000u);
    EXPECT_EQ(pc_address(), 0x520Cu);
}

// A nested run ends at its return point however the code arrives there, not only by a return:
// falling through into it, jumping to it, branching to it; the instruction there is not run.
TEST_F(Traps, NestedRunEndsWhereverItReachesItsReturnPoint)
{
    struct Case {
        const char* how;
        uint32_t at;
        std::vector<uint16_t> code;
        uint32_t d7;  // what the routine leaves in D7 before arriving
    };
    const Case cases[] = {
        {"falls through", kEntry - 4, {0x7E01, 0x7C02}, 1},               // MOVEQ #1,D7; MOVEQ #2,D6
        {"JMP", 0x5300, {0x7E02, 0x4EF8, static_cast<uint16_t>(kEntry)}, 2},  // MOVEQ #2,D7; JMP kEntry.W
        {"BRA.W", kEntry - 8, {0x7E03, 0x6000, 0x0004, 0x4E71}, 3},        // MOVEQ #3,D7; BRA.W kEntry; NOP
        {"BNE.S", kEntry - 8, {0x7E04, 0x4A87, 0x6602, 0x4E71}, 4},        // MOVEQ #4,D7; TST.L D7; BNE.S kEntry; NOP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TestMachine m;
        m.start(kEntry, 0x8000);
        m.load(c.at, c.code);
        m.load(kEntry, {0x7A09, 0x60FE});  // MOVEQ #9,D5; BRA.S *: must not run
        cpu.reg[5] = 0;
        cpu.reg[7] = 0;
        QLsubr(c.at, 1000);
        EXPECT_EQ(cpu.dreg(7), c.d7);
        EXPECT_EQ(cpu.dreg(5), 0u);
        EXPECT_EQ(pc_address(), kEntry);
        EXPECT_EQ(cpu.areg(7), 0x8000u - 4);  // the return address is still on the stack
    }
}

// Host routines that call QDOS from inside the interpreter, one within the other: each level
// comes back to its own instruction and the outer program runs on.
int32_t g_inner_d0;
void inner_host()
{
    QLtrap(1, 0x33, 1000);
    g_inner_d0 = cpu.reg[0];
}
void outer_host() { QLsubr(0x5200, 1000); }

TEST_F(Traps, HostRoutinesNestFromTheMainLoop)
{
    handler_table[0xA124] = outer_host;
    handler_table[0xA125] = inner_host;
    m_.set_vector(33, kHandler);
    m_.load(kHandler, kTrapHandler);
    m_.load(0x5200, {0xA125, 0x7803, 0x4E75});               // (inner host); MOVEQ #3,D4; RTS
    m_.load(kEntry, {0xA124, 0x7E01, 0x7C02, 0x60FE});       // (outer host); MOVEQ #1,D7; MOVEQ #2,D6; BRA.S *
    g_inner_d0 = -1;
    ExecuteChunk(3);  // four instructions of the outer program
    EXPECT_EQ(g_inner_d0, 0);
    EXPECT_EQ(cpu.dreg(2), 0x33u);
    EXPECT_EQ(cpu.dreg(4), 3u);
    EXPECT_EQ(cpu.dreg(7), 1u);
    EXPECT_EQ(cpu.dreg(6), 2u);
    EXPECT_EQ(pc_address(), kEntry + 6);
    EXPECT_EQ(cpu.areg(7), 0x8000u);
}

class TrapIntercepts : public Traps {
protected:
    void SetUp() override
    {
        Traps::SetUp();
        install_rom_routines();
        for (int v = 33; v <= 35; ++v) m_.set_vector(v, kHandler);
        m_.load(kHandler, {0x7E63, 0x4E73});  // MOVEQ #99,D7; RTE: the ROM was entered
    }
    // TRAP #n at kEntry with D0 = key; runs the trap (and the handler, if entered).
    void trap(int n, int32_t key)
    {
        cpu.reg[0] = key;
        cpu.reg[7] = 0;
        m_.load(kEntry, {static_cast<uint16_t>(0x4E40 + n), 0x4E71});
        m_.start(kEntry, 0x8000);
        m_.step(1);
        if (pc_address() == kHandler) m_.step(2);
    }
    bool rom_entered() const { return cpu.dreg(7) == 99; }
};

TEST_F(TrapIntercepts, IpcKeyboardRowWithoutTheRom)
{
    ipc.keyrow[4] = 0x21;
    poke_b(0x3000, 9);
    poke_b(0x3006, 4);
    cpu.set_areg(3, 0x3000);
    trap(1, 0x11);
    EXPECT_FALSE(rom_entered());
    EXPECT_EQ(cpu.dreg(0), 0u);
    EXPECT_EQ(cpu.dreg(1), 0x21u);
    EXPECT_EQ(pc_address(), kEntry + 2);

    poke_b(0x3000, 8);  // read keyboard goes to the ROM's own code
    trap(1, 0x11);
    EXPECT_TRUE(rom_entered());
}

TEST_F(TrapIntercepts, BaudRateAndClockAreAnsweredHere)
{
    // The serial lines answer the baud-rate call; here a stand-in that takes 9600 only.
    static int asked = -1;
    zk::reset_registry();
    zk::add_baud_rate_handler([](int rate) {
        asked = rate;
        return rate == 9600 ? 0 : -15;
    });
    cpu.reg[1] = 1234;
    trap(1, 0x12);
    EXPECT_FALSE(rom_entered());
    EXPECT_EQ(cpu.reg[0], -15);
    cpu.reg[1] = 0x7FFF2580;  // only the low word is the rate
    trap(1, 0x12);
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_EQ(asked, 9600);
    cpu.reg[1] = 57600;       // a word, but not a negative one
    trap(1, 0x12);
    EXPECT_EQ(asked, 57600);
    zk::reset_registry();
    trap(1, 0x12);
    EXPECT_EQ(cpu.reg[0], -19);  // no serial device: not implemented

    cpu.reg[1] = 0;
    trap(1, 0x13);  // read clock
    EXPECT_FALSE(rom_entered());
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_GT(cpu.dreg(1), 0x70000000u);  // some time after 1961 + 60 years

    trap(1, 0x18);  // any other key is the ROM's
    EXPECT_TRUE(rom_entered());
    trap(1, 0x80 | 0x13);  // only the low 7 bits of the key count
    EXPECT_FALSE(rom_entered());
}

TEST_F(TrapIntercepts, TrapsCountAgainstIdleness)
{
    ticks.sched_passes = 3;
    trap(2, 0);
    EXPECT_EQ(ticks.sched_passes, 2);
    EXPECT_TRUE(rom_entered());
    ticks.sched_passes = 0;
    trap(1, 0x18);
    EXPECT_EQ(ticks.sched_passes, 0);  // never below 0
}

TEST_F(TrapIntercepts, FirstByteFetchIsAnsweredWithF1)
{
    script_channel.read_enabled = 0;
    trap(3, 0x05);  // not a byte fetch: the ROM's trap #3
    EXPECT_TRUE(rom_entered());
    EXPECT_EQ(handler_table[0x4E43], btrap3);

    cpu.reg[1] = 0x12345600;
    trap(3, 0x01);
    EXPECT_FALSE(rom_entered());
    EXPECT_EQ(cpu.dreg(1), 0x123456E8u);
    EXPECT_EQ(cpu.dreg(0), 0u);
    EXPECT_EQ(script_channel.read_enabled, 1);
    EXPECT_EQ(handler_table[0x4E43], trap3);

    trap(3, 0x01);  // from now on every trap #3 goes to QDOS
    EXPECT_TRUE(rom_entered());
}

}  // namespace
