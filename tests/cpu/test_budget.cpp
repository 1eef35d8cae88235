// The instruction budget of a chunk: how many instructions ExecuteChunk runs, and what happens
// when a routine reached from the fast loop cuts or shortens the budget in the middle of the
// chain. The fast loop carries the budget from handler to handler; these runs show that it
// still counts exactly and that a change made while an instruction runs is seen at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/instruction_table.h"
#include "cpu/execute.h"
#include "cpu/bus.h"
#include "harness.h"

namespace {

constexpr uint16_t ADDQ_L_1_D0 = 0x5280;
constexpr uint16_t LINE_A = 0xA123;
constexpr uint32_t kCode = 0x1000;
constexpr int kRun = 8000;  // ADDQs in a row, more than any chunk below

int g_budget_set;  // what the line-A routine sets the budget to
int g_calls;

// A routine on a line-A opcode, like the host routines the machine attaches: it shortens the
// budget as the idle scheduler does, or ends the chunk.
void shorten_budget()
{
    ++g_calls;
    cpu.budget = g_budget_set;
}

class Budget : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint16_t> code(kRun, ADDQ_L_1_D0);
        m.load(kCode, code);
        m.start(kCode);
        g_calls = 0;
    }
    // Runs one chunk with budget n, and gives how many ADDQs it executed.
    uint32_t chunk(int n)
    {
        uint32_t before = cpu.dreg(0);
        ExecuteChunk(n);
        return cpu.dreg(0) - before;
    }
    TestMachine m;
};

TEST_F(Budget, ChunkRunsExactlyItsBudgetPlusOne)
{
    for (int n : {0, 1, 2, 7, 100, 2999}) {
        SCOPED_TRACE(n);
        uint32_t from = m.pc_addr();
        EXPECT_EQ(chunk(n), static_cast<uint32_t>(n + 1));
        EXPECT_EQ(m.pc_addr(), from + 2 * static_cast<uint32_t>(n + 1));
    }
}

// A routine that sets the budget to k leaves exactly k more instructions in the chunk, and the
// next chunk counts from its own budget again.
TEST_F(Budget, RoutineThatShortensTheBudgetEndsTheChunkThatManyInstructionsLater)
{
    handler_table[LINE_A] = shorten_budget;
    for (int k : {0, 1, 2, 5, 40}) {
        SCOPED_TRACE(k);
        g_budget_set = k;
        m.load(kCode, std::vector<uint16_t>(kRun, ADDQ_L_1_D0));
        poke_w(kCode + 2 * 10, LINE_A);  // the eleventh instruction
        m.start(kCode);
        cpu.reg[0] = 0;
        EXPECT_EQ(chunk(2999), static_cast<uint32_t>(10 + k));
        EXPECT_EQ(m.pc_addr(), kCode + 2 * static_cast<uint32_t>(11 + k));
        EXPECT_EQ(chunk(100), 101u);
    }
    EXPECT_EQ(g_calls, 5);
}

// A routine that sets the budget to what it already was changes nothing.
TEST_F(Budget, RoutineThatLeavesTheBudgetAsItWasChangesNothing)
{
    handler_table[LINE_A] = [] {
        ++g_calls;
        int same = cpu.budget;
        cpu.budget = same;
    };
    poke_w(kCode + 2 * 10, LINE_A);
    EXPECT_EQ(chunk(2999), 2999u);  // 3000 instructions, one of them the line-A routine
    EXPECT_EQ(g_calls, 1);
}

// The budget given back to a chunk after a nested run inside a routine is the one it had.
TEST_F(Budget, NestedRunInsideARoutineLeavesTheOuterCountExact)
{
    // The routine runs ten ADDQ.L #1,D1 further on, nested, up to a return point after them.
    constexpr uint32_t kSub = 0x9000;
    constexpr uint16_t ADDQ_L_1_D1 = 0x5281;
    m.load(kSub, std::vector<uint16_t>(10, ADDQ_L_1_D1));
    handler_table[LINE_A] = [] {
        ++g_calls;
        int outer = cpu.budget, outer2 = cpu.saved_budget;
        uint16_t* back = cpu.pc;
        cpu.pc = host_pc(kSub);
        cpu.budget = 1000;
        ExecuteUntil(kSub + 20);
        cpu.pc = back;
        cpu.budget = outer;
        cpu.saved_budget = outer2;
    };
    poke_w(kCode + 2 * 10, LINE_A);
    EXPECT_EQ(chunk(2999), 2999u);
    EXPECT_EQ(cpu.dreg(1), 10u);
    EXPECT_EQ(g_calls, 1);
}

}  // namespace
