// Data movement and program flow where a single-instruction case cannot show the behaviour:
// MOVEM at odd addresses, stores to PC-relative destinations, STOP and its wake-up, RTE and the
// stack switch, trace frames after control transfers, and what a jump to an odd address leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/exceptions.h"
#include "cpu/bus.h"
#include "harness.h"

namespace {

// Steps short 68000 programs and checks what control transfers, STOP, MOVEM and PC-relative stores
// leave in registers, memory and the exception frame. FlowMove gives each vector from 2 to 63 its
// own handler address, so the program counter after a step tells which exception was taken. Tests
// load code, adjust the global cpu state that SetUp left, step, and read the frame through the
// live A7. The table fixtures derive from FlowMove and so share its addresses and stacks.
constexpr uint16_t NOP = 0x4E71, RTE = 0x4E73, STOP = 0x4E72;
constexpr uint16_t MOVEQ_1_D0 = 0x7001;
constexpr uint32_t kCode = 0x1000, kHandler = 0x2000, kStack = 0x8000, kUserStack = 0x6000;
constexpr uint32_t kData = 0x3000;

// Offsets count from the current A7, so these read the newest frame. A six-byte frame has SR at 0
// and the program counter at 2; the address-error frame has the access address at 2, the opcode at
// 6 and the program counter at 10.
uint16_t stacked_word(uint32_t offset) { return peek_w(static_cast<uint32_t>(cpu.reg[15]) + offset); }
uint32_t stacked_long(uint32_t offset) { return peek_l(static_cast<uint32_t>(cpu.reg[15]) + offset); }
uint32_t a7() { return static_cast<uint32_t>(cpu.reg[15]); }

class FlowMove : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Handlers are 0x10 bytes apart: vector 9 is at 0x2090 and vector 26 at 0x21A0. The NOP
        // fill ends at 0x2400, past the last slot at 0x23F0, so a step that enters a handler can
        // also run an instruction there.
        for (int v = 2; v < 64; ++v) m.set_vector(v, handler(v));
        for (uint32_t a = kHandler; a < kHandler + 0x400; a += 2) poke_w(a, NOP);
        m.start(kCode, kStack);
    }
    static uint32_t handler(int vector) { return kHandler + 0x10 * static_cast<uint32_t>(vector); }
    // User mode with its own stack; the supervisor stack pointer kept aside.
    void enter_user(uint16_t sr = 0x0000)
    {
        // reg[15] is the live A7, so the user stack goes there while the supervisor stack waits in
        // ssp for the next exception to switch to it.
        cpu.ssp = static_cast<int32_t>(kStack);
        cpu.reg[15] = static_cast<int32_t>(kUserStack);
        m.set_sr(sr);
    }
    TestMachine m;
};

// ---- MOVEM at an odd address transfers nothing -------------------------------------------

struct MovemCase {
    const char* what;
    std::vector<uint16_t> words;
    uint32_t a0;
    bool odd;        // the effective address is odd
    bool load;       // memory to registers
    // Checked for even rows; odd rows expect A0 unchanged and leave this at 0.
    uint32_t a0_after_even;
};
void PrintTo(const MovemCase& c, std::ostream* os) { *os << c.what; }

class MovemOdd : public FlowMove, public ::testing::WithParamInterface<MovemCase> {};

TEST_P(MovemOdd, OddAddressLeavesRegistersMemoryAndAnAlone)
{
    const MovemCase& c = GetParam();
    m.load(kCode, c.words);
    // 0x5A differs from the bytes held in the registers, so a store shows in memory and a load
    // shows in D0 to D2.
    for (uint32_t a = kData - 0x10; a < kData + 0x20; ++a) poke_b(a, 0x5A);
    cpu.reg[0] = 0x11111111;
    cpu.reg[1] = 0x22222222;
    cpu.reg[2] = 0x33333333;
    cpu.reg[9] = 0x44444444;  // A1
    cpu.reg[8] = static_cast<int32_t>(c.a0);
    m.step();

    uint32_t next = kCode + 2 * static_cast<uint32_t>(c.words.size());
    EXPECT_EQ(m.pc_addr(), next) << "mask and extension words are consumed either way";
    // A 68000 would raise an address error for the odd rows; this interpreter skips the transfer
    // and carries on without an exception.
    EXPECT_EQ(cpu.exception, 0);
    bool changed_regs = cpu.dreg(0) != 0x11111111 || cpu.dreg(1) != 0x22222222 || cpu.dreg(2) != 0x33333333;
    bool changed_mem = false;
    for (uint32_t a = kData - 0x10; a < kData + 0x20; ++a) changed_mem |= peek_b(a) != 0x5A;
    if (c.odd) {
        EXPECT_FALSE(changed_regs);
        EXPECT_FALSE(changed_mem);
        EXPECT_EQ(cpu.areg(0), c.a0);
    } else {
        EXPECT_TRUE(c.load ? changed_regs : changed_mem) << "the even twin does transfer";
        EXPECT_EQ(cpu.areg(0), c.a0_after_even);
    }
}

// With -(A0) the mask is reversed, bit 15 for D0 and bit 6 for A1, hence 0x8040; two words take A0
// from 0x3008 to 0x3004. In the 2(A0) rows the sum decides: 0x2FFF + 2 is the odd address 0x3001.
INSTANTIATE_TEST_SUITE_P(
    Forms, MovemOdd,
    ::testing::Values(
        MovemCase{"MOVEM.L D0-D1,(A0) odd", {0x48D0, 0x0003}, kData + 1, true, false, 0},
        MovemCase{"MOVEM.L D0-D1,(A0) even", {0x48D0, 0x0003}, kData, false, false, kData},
        MovemCase{"MOVEM.W D0/A1,-(A0) odd", {0x48A0, 0x8040}, kData + 9, true, false, 0},
        MovemCase{"MOVEM.W D0/A1,-(A0) even", {0x48A0, 0x8040}, kData + 8, false, false, kData + 4},
        MovemCase{"MOVEM.L (A0)+,D0-D1 odd", {0x4CD8, 0x0003}, kData + 1, true, true, 0},
        MovemCase{"MOVEM.L (A0)+,D0-D1 even", {0x4CD8, 0x0003}, kData, false, true, kData + 8},
        MovemCase{"MOVEM.W 2(A0),D2 odd", {0x4CA8, 0x0004, 0x0002}, kData - 1, true, true, 0},
        MovemCase{"MOVEM.W 2(A0),D2 even", {0x4CA8, 0x0004, 0x0002}, kData - 2, false, true, kData - 2}));

// ---- Stores to PC-relative destinations are carried out ----------------------------------

struct PcStoreCase {
    const char* what;
    std::vector<uint16_t> words;
    uint32_t at;                  // where the store lands
    std::vector<uint8_t> bytes;   // what lands there
};
void PrintTo(const PcStoreCase& c, std::ostream* os) { *os << c.what; }

class PcRelativeStore : public FlowMove, public ::testing::WithParamInterface<PcStoreCase> {};

TEST_P(PcRelativeStore, WritesAtTheAddressOfTheExtensionWordPlusDisplacement)
{
    const PcStoreCase& c = GetParam();
    // The fill must come before the load or it would wipe out the code. 0xAA makes a stored zero
    // visible and acts as the guard byte after the data.
    for (uint32_t a = kCode; a < kCode + 0x40; ++a) poke_b(a, 0xAA);
    m.load(kCode, c.words);
    cpu.reg[0] = static_cast<int32_t>(0xCAFEF00D);
    cpu.reg[1] = 0x10;
    m.set_sr(0x2700);  // Z clear
    m.step();
    EXPECT_EQ(m.pc_addr(), kCode + 2 * static_cast<uint32_t>(c.words.size()));
    EXPECT_EQ(cpu.exception, 0);
    for (size_t i = 0; i < c.bytes.size(); ++i)
        EXPECT_EQ(peek_b(c.at + static_cast<uint32_t>(i)), c.bytes[i]) << "byte " << i;
    EXPECT_EQ(peek_b(c.at + static_cast<uint32_t>(c.bytes.size())), 0xAA) << "nothing stored beyond";
}

// The base is the word that holds the displacement. For MOVE.W that is 0x1002, giving 0x1004; for
// MOVEM the mask comes first, so the base is 0x1004 and the store starts at 0x1008. The indexed
// row gives 0x1002 + 0x10 - 4 = 0x100E.
INSTANTIATE_TEST_SUITE_P(
    Stores, PcRelativeStore,
    ::testing::Values(
        PcStoreCase{"MOVE.W D0,(2,PC)", {0x35C0, 0x0002}, kCode + 4, {0xF0, 0x0D}},
        PcStoreCase{"MOVE.L D0,(-4,PC,D1.W)", {0x27C0, 0x10FC}, kCode + 2 + 0x10 - 4, {0xCA, 0xFE, 0xF0, 0x0D}},
        PcStoreCase{"CLR.B (6,PC)", {0x423A, 0x0006}, kCode + 8, {0x00}},
        PcStoreCase{"ST (4,PC)", {0x50FA, 0x0004}, kCode + 6, {0xFF}},
        PcStoreCase{"SEQ (4,PC) with Z clear", {0x57FA, 0x0004}, kCode + 6, {0x00}},
        PcStoreCase{"MOVE SR,(4,PC)", {0x40FA, 0x0004}, kCode + 6, {0x27, 0x00}},
        PcStoreCase{"MOVEM.L D0-D1,(4,PC)", {0x48FA, 0x0003, 0x0004}, kCode + 8,
                    {0xCA, 0xFE, 0xF0, 0x0D, 0x00, 0x00, 0x00, 0x10}}));

// ---- STOP ---------------------------------------------------------------------------------

TEST_F(FlowMove, StoppedProcessorRunsNothingUntilAnInterruptThenReturnsAfterStop)
{
    m.load(kCode, {STOP, 0x2000, MOVEQ_1_D0});
    // The step that wakes the processor also runs the handler's first instruction, so an RTE here
    // returns to the code after STOP within that same step.
    poke_w(handler(26), RTE);
    m.step(4);
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(cpu.dreg(0), 0u) << "nothing after STOP ran";
    cpu.pendingInterrupt = 2;
    m.step();  // the interrupt, and the handler's RTE
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(m.pc_addr(), kCode + 4);
    m.step();
    EXPECT_EQ(cpu.dreg(0), 1u);
}

TEST_F(FlowMove, StopThatUnmasksAPendingInterruptTakesItAndDoesNotStop)
{
    m.load(kCode, {STOP, 0x2000});
    m.set_sr(0x2700);
    cpu.pendingInterrupt = 2;
    m.step();
    EXPECT_EQ(cpu.stopped, 0);
    // Here the interrupt is taken at the end of the STOP step, so no handler instruction has run
    // and the program counter is exactly the handler's start. The frame holds the SR that STOP
    // loaded, not 0x2700.
    EXPECT_EQ(m.pc_addr(), handler(26));
    EXPECT_EQ(stacked_long(2), kCode + 4);
    EXPECT_EQ(stacked_word(0), 0x2000);
}

TEST_F(FlowMove, StopIntoUserModeStopsInUserMode)
{
    // The 68000 loads SR and stops, whatever S becomes; the interrupt then comes from user mode.
    m.load(kCode, {STOP, 0x0000});
    // STOP clears S, which makes this the live A7; the interrupt then switches back and pushes its
    // six bytes below kStack.
    cpu.usp = static_cast<int32_t>(kUserStack);
    m.step();
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(cpu.supervisor, 0);
    EXPECT_EQ(a7(), kUserStack);
    cpu.pendingInterrupt = 2;
    m.step();
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(a7(), kStack - 6);
    EXPECT_EQ(stacked_word(0), 0x0000);
    EXPECT_EQ(stacked_long(2), kCode + 4);
}

TEST_F(FlowMove, StopInUserModeIsAPrivilegeViolationAtTheOpcode)
{
    m.load(kCode, {STOP, 0x2000});
    enter_user(0x0004);
    m.step();
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(m.pc_addr(), handler(8));
    EXPECT_EQ(stacked_long(2), kCode);
    EXPECT_EQ(stacked_word(0), 0x0004) << "the immediate was not loaded";
}

TEST_F(FlowMove, TracedStopTakesTheTraceExceptionInsteadOfStopping)
{
    m.load(kCode, {STOP, 0x2700});
    // T is set before STOP begins, so STOP is traced even though its operand 0x2700 clears T.
    m.set_sr(0xA700);
    m.step();
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(m.pc_addr(), handler(9));
    EXPECT_EQ(stacked_long(2), kCode + 4);
}

TEST_F(FlowMove, StopSwitchingTraceOnStaysStopped)
{
    // T is clear when STOP begins, so loading 0xA000 causes no trace exception for STOP itself and
    // the processor stays stopped.
    m.load(kCode, {STOP, 0xA000, MOVEQ_1_D0});
    m.step(3);
    EXPECT_EQ(cpu.stopped, 1);
    EXPECT_EQ(m.pc_addr(), kCode + 4);
    EXPECT_EQ(cpu.dreg(0), 0u) << "the instruction after STOP did not run";
    cpu.pendingInterrupt = 2;
    m.step();
    EXPECT_EQ(cpu.stopped, 0);
    EXPECT_EQ(stacked_word(0), 0xA000);  // tracing resumes when the handler returns
}

// ---- RTE ----------------------------------------------------------------------------------

struct RteCase {
    const char* what;
    uint16_t stacked_sr;
    bool s_after;
    // usp_after is the stack pointer not in use after the RTE: cpu.usp in supervisor mode, cpu.ssp
    // in user mode.
    uint32_t a7_after, usp_after;
};
void PrintTo(const RteCase& c, std::ostream* os) { *os << c.what; }

class Rte : public FlowMove, public ::testing::WithParamInterface<RteCase> {};

TEST_P(Rte, RestoresPcAndSrAndSwitchesStacks)
{
    const RteCase& c = GetParam();
    m.load(kCode, {RTE});
    // The frame is built by hand, with SR at 0x7FFA and the return address at 0x7FFC. Popping it
    // must bring the supervisor pointer to 0x8000 before any switch to the user stack.
    cpu.reg[15] = static_cast<int32_t>(kStack - 6);
    poke_w(kStack - 6, c.stacked_sr);
    poke_l(kStack - 4, 0x1100);
    cpu.usp = static_cast<int32_t>(kUserStack);
    m.step();
    EXPECT_EQ(m.pc_addr(), 0x1100u);
    // 0xA71F keeps T, S, the three mask bits and the five condition codes, so 0x78E0 comes back as
    // 0x2000.
    EXPECT_EQ(GetSR(), c.stacked_sr & 0xA71F);
    EXPECT_EQ(cpu.supervisor, c.s_after);
    EXPECT_EQ(a7(), c.a7_after);
    EXPECT_EQ(static_cast<uint32_t>(cpu.supervisor ? cpu.usp : cpu.ssp), c.usp_after);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Rte,
    ::testing::Values(RteCase{"to user mode", 0x001F, false, kUserStack, kStack},
                      RteCase{"staying in supervisor mode", 0x2715, true, kStack, kUserStack},
                      RteCase{"undefined SR bits are dropped", 0x78E0, true, kStack, kUserStack}));

TEST_F(FlowMove, RteInUserModePopsNothing)
{
    m.load(kCode, {RTE});
    enter_user();
    // This is where an RTE would find its return address, so a pop from the user stack would show
    // as 0x1100 in the program counter.
    poke_l(kUserStack + 2, 0x1100);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(8));
    EXPECT_EQ(cpu.usp, static_cast<int32_t>(kUserStack));
    EXPECT_EQ(stacked_long(2), kCode);
}

TEST_F(FlowMove, RteLoweringTheMaskTakesThePendingInterruptWithTheReturnAddress)
{
    m.load(kCode, {RTE});
    cpu.reg[15] = static_cast<int32_t>(kStack - 6);
    // The popped SR has mask 1, below the pending level 2, so the interrupt comes before anything
    // at 0x1100 runs.
    poke_w(kStack - 6, 0x2100);
    poke_l(kStack - 4, 0x1100);
    cpu.pendingInterrupt = 2;
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(26));
    EXPECT_EQ(a7(), kStack - 6) << "the RTE frame popped, the interrupt frame pushed";
    EXPECT_EQ(stacked_long(2), 0x1100u);
    EXPECT_EQ(stacked_word(0), 0x2100);
}

// ---- Trace frames after control transfers ---------------------------------------------------

struct TraceCase {
    const char* what;
    std::vector<uint16_t> words;
    uint32_t traced_pc;  // the program counter in the trace frame
    // A7 after the instruction's own pushes and pops, before the trace frame goes below it.
    uint32_t a7_after;
    uint16_t traced_sr = 0xA700;  // the status register in the trace frame
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.what; }

class TraceAfter : public FlowMove, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceAfter, FrameHoldsWhereTheInstructionWent)
{
    const TraceCase& c = GetParam();
    m.load(kCode, c.words);
    cpu.reg[8] = 0x1200;  // A0
    // With D0 at 1, DBF counts down to 0 and still branches. Z is clear in the SR set below, so
    // BNE branches and BEQ falls through.
    cpu.reg[0] = 1;
    cpu.reg[15] = static_cast<int32_t>(kStack - 4);
    poke_l(kStack - 4, 0x1300);  // a return address for RTS
    m.set_sr(0xA700);
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(9));
    EXPECT_EQ(stacked_long(2), c.traced_pc);
    EXPECT_EQ(stacked_word(0), c.traced_sr);
    EXPECT_EQ(a7() + 6, c.a7_after);
    EXPECT_EQ(cpu.trace, 0);
}

// Branches count from the word after the opcode: BNE.W goes to 0x1002 + 0x10 = 0x1012, and DBF to
// 0x1002 - 2, its own opcode. JSR leaves A7 four bytes lower and RTS four bytes higher than at the
// start.
INSTANTIATE_TEST_SUITE_P(
    Transfers, TraceAfter,
    ::testing::Values(TraceCase{"BRA.S", {0x6006}, kCode + 8, kStack - 4},
                      TraceCase{"BNE.W taken", {0x6600, 0x0010}, kCode + 0x12, kStack - 4},
                      TraceCase{"BEQ.W not taken", {0x6700, 0x0010}, kCode + 4, kStack - 4},
                      TraceCase{"DBF looping on itself", {0x51C8, 0xFFFE}, kCode, kStack - 4},
                      TraceCase{"JSR (A0)", {0x4E90}, 0x1200, kStack - 8},
                      TraceCase{"RTS", {0x4E75}, 0x1300, kStack},
                      // The TRAP has already entered its handler, with T cleared, when the
                      // trace exception is taken.
                      TraceCase{"TRAP #5: the trace frame sits on the TRAP frame", {0x4E45}, kHandler + 0x10 * 37,
                                kStack - 10, 0x2700}));

TEST_F(FlowMove, MoveToSrSwitchingTraceOnTracesTheNextInstructionNotItself)
{
    m.load(kCode, {0x46FC, 0xA700, NOP});  // MOVE #$A700,SR ; NOP
    m.step();
    EXPECT_EQ(m.pc_addr(), kCode + 4) << "no trace exception after the MOVE itself";
    // The NOP is the first instruction to begin with T set, so it is the one traced.
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(9));
    EXPECT_EQ(stacked_long(2), kCode + 6);
}

TEST_F(FlowMove, RteRestoringTraceTracesTheInstructionReturnedTo)
{
    m.load(kCode, {RTE});
    poke_w(0x1100, NOP);
    cpu.reg[15] = static_cast<int32_t>(kStack - 6);
    poke_w(kStack - 6, 0x8000);  // user mode, T set
    poke_l(kStack - 4, 0x1100);
    cpu.usp = static_cast<int32_t>(kUserStack);
    m.step();
    EXPECT_EQ(m.pc_addr(), 0x1100u);
    EXPECT_EQ(a7(), kUserStack);
    // The RTE began with T clear and was not traced. This step runs the NOP at 0x1100 in user mode
    // with T set, and the trace exception follows it.
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(9));
    EXPECT_EQ(stacked_long(2), 0x1102u);
    EXPECT_EQ(stacked_word(0), 0x8000);
    EXPECT_EQ(cpu.usp, static_cast<int32_t>(kUserStack)) << "the trace frame went on the supervisor stack";
}

// ---- Jumps to odd addresses ---------------------------------------------------------------

struct OddTargetCase {
    const char* what;
    std::vector<uint16_t> words;
    uint32_t fault;       // the access address in the frame
    // A7 once the instruction's own pushes and pops are done; the fourteen-byte frame goes
    // directly below it.
    uint32_t a7_before_frame;
    uint32_t d0_after;
    uint32_t stacked_pc;  // where the 68000's program counter stood when the fetch failed
};
void PrintTo(const OddTargetCase& c, std::ostream* os) { *os << c.what; }

class OddTarget : public FlowMove, public ::testing::WithParamInterface<OddTargetCase> {};

TEST_P(OddTarget, AddressErrorLeavesTheStackAsThe68000Does)
{
    const OddTargetCase& c = GetParam();
    m.load(kCode, c.words);
    cpu.reg[8] = 0x1201;  // A0
    // A DBF that stored its count would leave 4, so finding 5 shows that the odd target stopped it
    // before the write.
    cpu.reg[0] = 5;
    cpu.reg[15] = static_cast<int32_t>(kStack - 4);
    poke_l(kStack - 4, 0x00001301);  // an odd return address for RTS
    m.step();
    EXPECT_EQ(m.pc_addr(), handler(3));
    EXPECT_EQ(stacked_long(2), c.fault);
    EXPECT_EQ(a7() + 14, c.a7_before_frame);
    EXPECT_EQ(cpu.dreg(0), c.d0_after);
    EXPECT_EQ(stacked_long(10), c.stacked_pc);
    EXPECT_EQ(stacked_word(6), c.words[0]);
}

// Instructions differ in what they finish before the fault. JSR leaves A7 at 0x7FFC because
// nothing was pushed, BSR has pushed and leaves 0x7FF8, and RTS has popped to 0x8000. The stacked
// program counter differs too: JMP (abs.L) gives 0x1002, JSR (abs.L) 0x1006, and BSR.W its target,
// 0x1002 + 0x101 = 0x1103.
INSTANTIATE_TEST_SUITE_P(
    Jumps, OddTarget,
    ::testing::Values(
        OddTargetCase{"JMP (A0)", {0x4ED0}, 0x1201, kStack - 4, 5, kCode + 2},
        OddTargetCase{"JMP (abs.L) stacks the address after its opcode", {0x4EF9, 0x0000, 0x1201}, 0x1201, kStack - 4, 5,
                      kCode + 2},
        OddTargetCase{"JMP d16(A0) likewise", {0x4EE8, 0x0100}, 0x1301, kStack - 4, 5, kCode + 2},
        OddTargetCase{"JSR (A0) pushes nothing", {0x4E90}, 0x1201, kStack - 4, 5, kCode + 2},
        OddTargetCase{"JSR (abs.L) stacks the address after the instruction", {0x4EB9, 0x0000, 0x1201}, 0x1201,
                      kStack - 4, 5, kCode + 6},
        OddTargetCase{"BSR.W pushes its return address and stacks the target", {0x6100, 0x0101}, kCode + 0x103,
                      kStack - 8, 5, kCode + 0x103},
        OddTargetCase{"RTS pops the odd address", {0x4E75}, 0x1301, kStack, 5, kCode + 2},
        OddTargetCase{"DBF leaves the count unwritten", {0x51C8, 0x0101}, kCode + 0x103, kStack - 4, 5, kCode + 4}));

}  // namespace
