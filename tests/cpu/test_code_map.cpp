// Writes to RAM under translated code: a 68000 store drops the translations over the bytes it
// writes, and only those, and a page goes back to plain RAM when no translation is left on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cpu/bus.h"
#include "cpu/code_map.h"
#include "cpu/cpu.h"
#include "cpu/engine.h"
#include "cpu/execute.h"
#include "cpu/translate_block.h"
#include "harness.h"
#include "support/translate_at_once.h"

namespace {

constexpr uint32_t kMain = 0x1000;
constexpr uint32_t kNearSub = 0x1100;  // on the page of the main code
constexpr uint32_t kFarSub = 0x3000;   // alone on its page

class CodeMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!select_engine(Engine::translate)) GTEST_SKIP() << "no translator in this build";
    }
    void TearDown() override
    {
        select_engine(engine_before);
    }
    Engine engine_before = cpu_engine;
    TranslateAtOnce at_once;
    TestMachine m;
};

// The two ways a 68000 instruction changes code: a store and a read-modify-write, both of the
// word at the sub, both turning MOVEQ #1,D0 into MOVEQ #2,D0 in three words.
struct Rewrite {
    const char* name;
    uint16_t opcode, operand;
};
const Rewrite kRewrites[] = {{"MoveW", 0x31FC, 0x7002}, {"AddiW", 0x0678, 0x0001}};

class CodeMapRewrite : public CodeMap, public ::testing::WithParamInterface<Rewrite> {};

// JSR sub; the rewrite of the sub's first word; JSR sub; STOP. The sub adds D0 to D1, so D1 is
// 3 when the rewritten sub runs as rewritten.
void load_rewriting_program(TestMachine& m, uint32_t sub, const Rewrite& r)
{
    uint16_t s = static_cast<uint16_t>(sub);
    m.load(kMain, {0x4EB8, s, r.opcode, r.operand, s, 0x4EB8, s, 0x4E72, 0x2700});
    m.load(sub, {0x7001, 0xD280, 0x4E75});  // MOVEQ #1,D0; ADD.L D0,D1; RTS
    m.start(kMain);
}

TEST_P(CodeMapRewrite, DropsTheTranslationUnderItAndKeepsThePageMarkedForTheOthers)
{
    load_rewriting_program(m, kNearSub, GetParam());
    ExecuteChunk(3);  // JSR and the sub, translated (a chunk of n runs n + 1 instructions)
    ASSERT_EQ(pc_address(), kMain + 4);
    EXPECT_EQ(translate::block_slot(kNearSub).address, kNearSub);
    EXPECT_EQ(page_entry(kNearSub), kPageCode);
    EXPECT_EQ(page_kind(kNearSub), kPageRam);  // to the QL it is RAM
    EXPECT_NE(translate::code_map[kNearSub >> translate::kGranuleShift], 0);

    ExecuteChunk(0);  // the store into the sub
    EXPECT_NE(translate::block_slot(kNearSub).address, kNearSub);
    EXPECT_EQ(translate::code_map[kNearSub >> translate::kGranuleShift], 0);
    // The main code is still translated on that page.
    EXPECT_EQ(page_entry(kMain), kPageCode);
    EXPECT_EQ(translate::block_slot(kMain).address, kMain);

    ExecuteChunk(100);
    EXPECT_TRUE(cpu.stopped);
    EXPECT_EQ(cpu.dreg(1), 3u);
}

TEST_P(CodeMapRewrite, PutsThePageBackToRamWhenItsLastTranslationIsDropped)
{
    load_rewriting_program(m, kFarSub, GetParam());
    ExecuteChunk(3);
    ASSERT_EQ(page_entry(kFarSub), kPageCode);
    ExecuteChunk(0);
    EXPECT_EQ(page_entry(kFarSub), kPageRam);
    ExecuteChunk(100);
    EXPECT_TRUE(cpu.stopped);
    EXPECT_EQ(cpu.dreg(1), 3u);
}

INSTANTIATE_TEST_SUITE_P(Writes, CodeMapRewrite, ::testing::ValuesIn(kRewrites),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(CodeMap, AStoreBesideTranslatedCodeLeavesItAlone)
{
    uint16_t s = static_cast<uint16_t>(kNearSub);
    // JSR sub; MOVE.W #$7002,sub+16 (past the sub's granule); JSR sub; STOP
    m.load(kMain, {0x4EB8, s, 0x31FC, 0x7002, static_cast<uint16_t>(s + 16), 0x4EB8, s, 0x4E72, 0x2700});
    m.load(kNearSub, {0x7001, 0xD280, 0x4E75});
    m.start(kMain);
    ExecuteChunk(4);
    EXPECT_EQ(translate::block_slot(kNearSub).address, kNearSub);
    EXPECT_EQ(peek_w(kNearSub + 16), 0x7002u);
    ExecuteChunk(100);
    EXPECT_TRUE(cpu.stopped);
    EXPECT_EQ(cpu.dreg(1), 2u);
}

}  // namespace
