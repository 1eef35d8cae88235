// When code is translated: not the first time it runs but once it is warm, with the blocks
// that became warm together translated in one batch; until then, and for code run only once,
// the interpreter runs it, with the same results.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/bus.h"
#include "cpu/cpu.h"
#include "cpu/engine.h"
#include "cpu/execute.h"
#include "cpu/translate_block.h"
#include "harness.h"

namespace {

constexpr uint32_t kCode = 0x2000;

class WarmUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!select_engine(Engine::translate)) GTEST_SKIP() << "no translator in this build";
        translate::set_warm_up(translate::kWarmUp);
    }
    void TearDown() override { select_engine(engine_before); }

    // Runs in chunks of the run loop's size until STOP, at most `chunks` of them.
    void run(int chunks = 1000)
    {
        for (int i = 0; i < chunks && !cpu.stopped; ++i) ExecuteChunk(3000);
        ASSERT_TRUE(cpu.stopped);
    }

    Engine engine_before = cpu_engine;
    TestMachine m;
};

// `loops` loops one after the other, each adding 1 to D0 `count` times (MOVE.W #count-1,D1;
// ADDQ.L #1,D0; DBRA D1,*-2), then STOP.
std::vector<uint16_t> loops_program(int loops, int count)
{
    std::vector<uint16_t> w{0x7000};  // MOVEQ #0,D0
    for (int i = 0; i < loops; ++i) {
        w.insert(w.end(), {0x323C, static_cast<uint16_t>(count - 1), 0x5280, 0x51C9, 0xFFFC});
    }
    w.insert(w.end(), {0x4E72, 0x2700});
    return w;
}

TEST_F(WarmUp, CodeRunOnceIsNotTranslated)
{
    std::vector<uint16_t> w;
    for (int i = 0; i < 40; ++i) w.push_back(static_cast<uint16_t>(0x7000 | (i & 0x7F)));  // MOVEQ #i,D0
    w.insert(w.end(), {0x4E72, 0x2700});
    m.load(kCode, w);
    m.start(kCode);
    uint64_t before = translate::translate_stats().blocks;
    run();
    EXPECT_EQ(cpu.dreg(0), 39u);
    EXPECT_EQ(translate::translate_stats().blocks, before);
}

TEST_F(WarmUp, LoopsAreTranslatedTogetherOnceWarm)
{
    constexpr int kLoops = 12;
    m.load(kCode, loops_program(kLoops, 5000));
    m.start(kCode);
    const translate::TranslateStats before = translate::translate_stats();
    run();
    const translate::TranslateStats& after = translate::translate_stats();
    EXPECT_EQ(cpu.dreg(0), static_cast<uint32_t>(kLoops * 5000));
    // Every loop body became a block, and the cache was written far fewer times than that.
    EXPECT_GE(after.blocks - before.blocks, static_cast<uint64_t>(kLoops));
    EXPECT_LT(after.batches - before.batches, after.blocks - before.blocks);
    // The loop bodies are translated, and none of the code that ran once.
    uint32_t first_loop = kCode + 2;
    EXPECT_EQ(translate::block_slot(first_loop + 4).address, first_loop + 4);
    EXPECT_GT(translate::block_slot(first_loop + 4).count, 0);
    EXPECT_NE(translate::block_slot(kCode).address, kCode);
}

TEST_F(WarmUp, TheSameResultsAsTheInterpreterAtEveryWarmUp)
{
    const std::vector<uint16_t> program = loops_program(5, 37);
    for (int warm : {1, 2, translate::kWarmUp, 255}) {
        translate::set_warm_up(warm);
        m.load(kCode, program);
        m.start(kCode);
        cpu.stopped = 0;
        cpu.reg[1] = 0x12340000;
        run();
        EXPECT_EQ(cpu.dreg(0), 5u * 37u) << "warm-up " << warm;
        EXPECT_EQ(cpu.dreg(1), 0x1234FFFFu) << "warm-up " << warm;
        EXPECT_EQ(pc_address(), kCode + 2 + 5 * 10 + 4) << "warm-up " << warm;
    }
}

}  // namespace
