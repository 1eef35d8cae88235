// Exceptions, interrupts, trace, STOP and the chunk budget, through the real execution loop.
#include <gtest/gtest.h>

#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "harness.h"

namespace {

constexpr uint16_t NOP = 0x4E71, RTE = 0x4E73, STOP = 0x4E72, MOVE_TO_SR = 0x46FC, JMP_A0 = 0x4ED0;
constexpr uint32_t kCode = 0x1000, kHandler = 0x2000, kStack = 0x8000;

uint16_t stacked_word(uint32_t offset) { return peek_w(static_cast<uint32_t>(cpu.reg[15]) + offset); }
uint32_t stacked_long(uint32_t offset) { return peek_l(static_cast<uint32_t>(cpu.reg[15]) + offset); }

class Exceptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int v = 2; v < 64; ++v) m.set_vector(v, kHandler + 0x10 * v);
        for (uint32_t a = kHandler; a < kHandler + 0x400; a += 2) poke_w(a, NOP);
        m.start(kCode, kStack);
    }
    uint32_t handler(int vector) const { return kHandler + 0x10 * static_cast<uint32_t>(vector); }
    TestMachine m;
};

struct InterruptCase {
    int mask, level;
    bool taken;
};

class InterruptMask : public Exceptions, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptMask, TakenOnlyAboveTheMaskOrAtLevelSeven)
{
    auto [mask, level, taken] = GetParam();
    m.load(kCode, {NOP, NOP});
    m.set_sr(static_cast<uint16_t>(0x2000 | mask << 8));
    cpu.pendingInterrupt = static_cast<int8_t>(level);
    m.step();
    if (taken) {
        EXPECT_EQ(m.pc_addr(), handler(24 + level) + 2);  // the handler's first NOP has run
        EXPECT_EQ(cpu.iMask, level);
        EXPECT_EQ(stacked_long(2), kCode);
        EXPECT_EQ(stacked_word(0), 0x2000 | mask << 8);
        EXPECT_EQ(cpu.pendingInterrupt, 0);
    } else {
        EXPECT_EQ(m.pc_addr(), kCode + 2);
        EXPECT_EQ(cpu.pendingInterrupt, level);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, InterruptMask,
                         ::testing::Values(InterruptCase{2, 2, false}, InterruptCase{1, 2, true},
                                           InterruptCase{7, 6, false}, InterruptCase{7, 7, true},
                                           InterruptCase{0, 1, true}));

TEST_F(Exceptions, InterruptFromUserModeUsesSupervisorStack)
{
    m.load(kCode, {NOP});
    cpu.ssp = kStack;
    cpu.reg[15] = 0x6000;  // the user stack
    m.set_sr(0x0000);
    cpu.pendingInterrupt = 2;
    m.step();
    EXPECT_EQ(cpu.supervisor, 1);
    EXPECT_EQ(cpu.usp, 0x6000);
    EXPECT_EQ(static_cast<uint32_t>(cpu.reg[15]), kStack - 6);
    EXPECT_EQ(stacked_word(0) & 0x2000, 0);  // stacked SR shows user mode
}

TEST_F(Exceptions, LoweringTheMaskTakesAPendingInterruptInThatInstruction)
{
    m.load(kCode, {MOVE_TO_SR, 0x2000, NOP});
    m.set_sr(0x2700);
    cpu.pendingInterrupt = 2;
    m.step();
    // The frame holds the address after the MOVE: the interrupt came before the next instruction.
    EXPECT_EQ(stacked_long(2), kCode + 4);
    EXPECT_EQ(stacked_word(0), 0x2000);
    EXPECT_EQ(m.pc_addr() & ~0xFu, handler(26));
}

TEST_F(Exceptions, TraceRunsOneInstructionThenTakesTheTraceFrame)
{
    m.load(kCode, {NOP, NOP});
    m.set_sr(0xA000);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(9));
    EXPECT_EQ(stacked_long(2), kCode + 2);
    EXPECT_EQ(stacked_word(0), 0xA000);  // T still set in the stacked SR
    EXPECT_EQ(cpu.trace, 0);
    // The handler's RTE restores T, and the next instruction is traced again.
    poke_w(handler(9), RTE);
    m.step();  // RTE
    m.step();  // the second NOP, traced
    EXPECT_EQ(m.pc_addr(), handler(9));
    EXPECT_EQ(stacked_long(2), kCode + 4);
}

TEST_F(Exceptions, TracedDivideByZeroStacksTraceFrameOnTopOfIt)
{
    m.load(kCode, {0x7200, 0x80C1});  // MOVEQ #0,D1 ; DIVU D1,D0
    m.step();
    m.set_sr(0xA000);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(9));
    EXPECT_EQ(stacked_long(2), handler(5));  // trace frame: pc of the zero-divide handler
    EXPECT_EQ(stacked_word(0) & 0xA000, 0x2000);
    EXPECT_EQ(stacked_long(8), kCode + 4);  // zero-divide frame below it
    EXPECT_EQ(stacked_word(6), 0xA000);
}

TEST_F(Exceptions, StopWaitsUntilAnInterruptIsTaken)
{
    m.load(kCode, {STOP, 0x2000, NOP});
    m.step();
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(m.pc_addr(), kCode + 4);
    m.step(5);  // nothing to do: the processor stays stopped
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(m.pc_addr(), kCode + 4);
    cpu.pendingInterrupt = 2;
    m.step();
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(stacked_long(2), kCode + 4);  // RTE returns after the STOP
}

TEST_F(Exceptions, StopMayLoadAUserModeStatusRegister)
{
    // As on the 68000: the new SR is loaded and the processor stops, now in user mode.
    m.load(kCode, {STOP, 0x0000});
    cpu.ssp = kStack;
    m.step();
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(cpu.supervisor, 0);
    EXPECT_EQ(cpu.ssp, static_cast<int32_t>(kStack));
}

struct AddressErrorCase {
    uint16_t sr;
    uint16_t status;
};

class OddJump : public Exceptions, public ::testing::WithParamInterface<AddressErrorCase> {};

TEST_P(OddJump, BuildsTheFourteenByteFrame)
{
    auto [sr, status] = GetParam();
    m.load(kCode, {JMP_A0});
    cpu.reg[8] = 0x3001;
    cpu.ssp = kStack;
    if (!(sr & 0x2000)) cpu.reg[15] = 0x6000;
    m.set_sr(sr);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(3));
    EXPECT_EQ(static_cast<uint32_t>(cpu.reg[15]), kStack - 14);
    EXPECT_EQ(stacked_word(0), status);
    EXPECT_EQ(stacked_long(2), 0x3001u);  // the access address
    EXPECT_EQ(stacked_word(6), JMP_A0);    // the opcode
    EXPECT_EQ(stacked_word(8), sr);
    EXPECT_EQ(stacked_long(10), kCode + 2);
}

// The access word: the opcode's top eleven bits, a read (0x10) of an instruction (I/N clear)
// in supervisor (6) or user (2) program space.
INSTANTIATE_TEST_SUITE_P(Modes, OddJump,
                         ::testing::Values(AddressErrorCase{0x2000, 0x4ED6}, AddressErrorCase{0x0000, 0x4ED2}));

TEST_F(Exceptions, OddVectorHaltsTheProcessor)
{
    m.load(kCode, {JMP_A0});
    cpu.reg[8] = 0x3001;
    m.set_vector(3, 0x5001);
    m.step();
    uint32_t halted_at = m.pc_addr();
    EXPECT_EQ(halted_at & 1, 1u);
    m.step(3);
    EXPECT_EQ(m.pc_addr(), halted_at);
}

struct IllegalCase {
    uint16_t opcode;
    int vector;
};

class Illegal : public Exceptions, public ::testing::WithParamInterface<IllegalCase> {};

TEST_P(Illegal, StacksTheAddressOfTheOpcode)
{
    auto [opcode, vector] = GetParam();
    m.load(kCode, {NOP, opcode});
    m.step(2);
    EXPECT_EQ(m.pc_addr(), handler(vector));
    EXPECT_EQ(stacked_long(2), kCode + 2);
}

INSTANTIATE_TEST_SUITE_P(Opcodes, Illegal,
                         ::testing::Values(IllegalCase{0x4AFC, 4}, IllegalCase{0x4E7A, 4}, IllegalCase{0x4AFA, 4},
                                           IllegalCase{0xAAA0, 10}, IllegalCase{0xF000, 11}));

TEST_F(Exceptions, PrivilegedInstructionInUserModeDoesNothing)
{
    m.load(kCode, {MOVE_TO_SR, 0x2700});
    cpu.ssp = kStack;
    cpu.reg[15] = 0x6000;
    m.set_sr(0x0000);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(8));
    EXPECT_EQ(stacked_long(2), kCode);
    EXPECT_EQ(cpu.iMask, 0);
}

int host_calls = 0;
void host_routine() { ++host_calls; }

TEST_F(Exceptions, HostRoutineOnALineAOpcodeRunsInsteadOfTheException)
{
    handler_table[0xAAA0] = host_routine;
    host_calls = 0;
    m.load(kCode, {0xAAA0, NOP});
    m.step(2);
    EXPECT_EQ(host_calls, 1);
    EXPECT_EQ(m.pc_addr(), kCode + 4);
}

TEST_F(Exceptions, TrapFromUserModeSwitchesStacks)
{
    m.load(kCode, {0x4E42});  // TRAP #2
    cpu.ssp = kStack;
    cpu.reg[15] = 0x6000;
    m.set_sr(0x0000);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(34));
    EXPECT_EQ(peek_l(0x88), handler(34));
    EXPECT_EQ(stacked_long(2), kCode + 2);
    EXPECT_EQ(cpu.usp, 0x6000);
}

TEST_F(Exceptions, ChunkRunsItsBudgetPlusOne)
{
    for (uint32_t a = kCode; a < kCode + 2 * 4000; a += 2) poke_w(a, NOP);
    ExecuteChunk(3000);
    EXPECT_EQ(m.pc_addr(), kCode + 2 * 3001);
}

TEST_F(Exceptions, ResetLoadsStackAndProgramCounterFromTheVectors)
{
    m.set_vector(0, 0x7000);
    m.set_vector(1, 0xFF001234);  // only 24 bits count
    cpu.reg[15] = 0;
    m.set_sr(0x0000);
    InitialSetup();
    EXPECT_EQ(cpu.reg[15], 0x7000);
    EXPECT_EQ(m.pc_addr(), 0x001234u);
    EXPECT_EQ(GetSR(), 0x2700);
}

}  // namespace

namespace {

// Straight-line code that runs off the top of the 16 MB space carries on at address 0 within
// the chunk, as the 24-bit address bus does, not in whatever lies past the top of the image.
TEST_F(Exceptions, CodeRunningOffTheTopOfTheSpaceWrapsToZeroWithinAChunk)
{
    m.load(0xFFFFF8, {NOP, NOP, NOP, NOP});
    m.load(0, {0x7607, 0x60FE});  // MOVEQ #7,D3; BRA.S *
    m.start(0xFFFFF8, kStack);
    ExecuteChunk(5);  // the four NOPs, MOVEQ, BRA
    EXPECT_EQ(cpu.dreg(3), 7u);
    EXPECT_EQ(m.pc_addr(), 2u);
    EXPECT_EQ(cpu.dreg(0), 0u);  // nothing past the top ran as ORI.B #d8,D0
}

// N and Z are set together by MOVE to CCR, which no single result could give, and both
// conditions see them.
TEST_F(Exceptions, NegativeAndZeroCanBeSetTogether)
{
    m.load(kCode, {0x44FC, 0x000C, 0x57C0, 0x5BC1});  // MOVE #$0C,CCR; SEQ D0; SMI D1
    m.step(3);
    EXPECT_EQ(m.sr() & 0x1F, 0x0C);
    EXPECT_EQ(cpu.dreg(0) & 0xFF, 0xFFu);
    EXPECT_EQ(cpu.dreg(1) & 0xFF, 0xFFu);
}

}  // namespace
