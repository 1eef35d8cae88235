// Writes to RAM under translated code: a 68000 store drops the translations over the bytes it
// writes, and only those, and a page goes back to plain RAM when no translation is left on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Host code that changes translated code (a host routine storing into QL memory, a file read
// straight into it) drops the translations under what it wrote, as a 68000 store does.
struct HostRewrite {
    const char* name;
    void (*write)(uint32_t sub);  // turns MOVEQ #1,D0 at sub into MOVEQ #2,D0
};
const HostRewrite kHostRewrites[] = {
    {"PokeWord", [](uint32_t sub) { poke_w(sub, 0x7002); }},
    {"PokeLong", [](uint32_t sub) { poke_l(sub, 0x7002D280); }},
    {"PokeByte", [](uint32_t sub) { poke_b(sub + 1, 0x02); }},
    {"BulkWrite",
     [](uint32_t sub) {
         const uint8_t moveq2[] = {0x70, 0x02};
         std::memcpy(mem() + sub, moveq2, sizeof moveq2);
         host_wrote(sub, sizeof moveq2);
     }},
};

void PrintTo(const HostRewrite& r, std::ostream* os) { *os << r.name; }

class CodeMapHostRewrite : public CodeMap, public ::testing::WithParamInterface<HostRewrite> {};

TEST_P(CodeMapHostRewrite, DropsTheTranslationUnderIt)
{
    uint16_t s = static_cast<uint16_t>(kNearSub);
    m.load(kMain, {0x4EB8, s, 0x4EB8, s, 0x4E72, 0x2700});  // JSR sub; JSR sub; STOP
    m.load(kNearSub, {0x7001, 0xD280, 0x4E75});              // MOVEQ #1,D0; ADD.L D0,D1; RTS
    m.start(kMain);
    ExecuteChunk(3);  // the first JSR and the sub, translated
    ASSERT_EQ(pc_address(), kMain + 4);
    ASSERT_EQ(translate::block_slot(kNearSub).address, kNearSub);
    GetParam().write(kNearSub);
    EXPECT_NE(translate::block_slot(kNearSub).address, kNearSub);
    EXPECT_EQ(translate::code_map[kNearSub >> translate::kGranuleShift], 0);
    ExecuteChunk(100);
    EXPECT_TRUE(cpu.stopped);
    EXPECT_EQ(cpu.dreg(1), 3u);
}

INSTANTIATE_TEST_SUITE_P(Writes, CodeMapHostRewrite, ::testing::ValuesIn(kHostRewrites),
                         [](const auto& c) { return std::string(c.param.name); });

// A page under translated code that becomes another kind of page (the screen, say) loses its
// translations, so that none is left where writes are not looked at.
TEST_F(CodeMap, APageThatChangesKindLosesItsTranslations)
{
    uint16_t s = static_cast<uint16_t>(kFarSub);
    m.load(kMain, {0x4EB8, s, 0x4E72, 0x2700});
    m.load(kFarSub, {0x7001, 0xD280, 0x4E75});
    m.start(kMain);
    ExecuteChunk(3);
    ASSERT_EQ(page_entry(kFarSub), kPageCode);
    set_page_kind(kFarSub & ~0xFFFu, 0x1000, kPageScreen);
    EXPECT_EQ(page_entry(kFarSub), kPageScreen);
    EXPECT_NE(translate::block_slot(kFarSub).address, kFarSub);
    EXPECT_EQ(translate::code_map[kFarSub >> translate::kGranuleShift], 0);
}

// Code in ROM is translated and marked like code in RAM: the 68000 cannot change it, and host
// code that patches it drops the translation under the patch.
TEST_F(CodeMap, HostCodePatchingRomDropsTheTranslationUnderThePatch)
{
    constexpr uint32_t kRomSub = 0x5000;
    m.set_kind(kRomSub, 0x1000, kPageRom);
    uint16_t s = static_cast<uint16_t>(kRomSub);
    m.load(kMain, {0x4EB8, s, 0x4EB8, s, 0x4E72, 0x2700});  // JSR sub; JSR sub; STOP
    m.load(kRomSub, {0x7001, 0xD280, 0x4E75});              // MOVEQ #1,D0; ADD.L D0,D1; RTS
    m.start(kMain);
    ExecuteChunk(3);
    ASSERT_EQ(translate::block_slot(kRomSub).address, kRomSub);
    EXPECT_NE(translate::code_map[kRomSub >> translate::kGranuleShift], 0);
    EXPECT_EQ(page_entry(kRomSub), kPageRom);  // still ROM to the 68000
    poke_w(kRomSub, 0x7002);
    EXPECT_NE(translate::block_slot(kRomSub).address, kRomSub);
    ExecuteChunk(100);
    EXPECT_TRUE(cpu.stopped);
    EXPECT_EQ(cpu.dreg(1), 3u);
}

}  // namespace
