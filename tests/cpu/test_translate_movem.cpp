// MOVEM through the translator, in the cases where the order of its work shows: the base
// register in the list, a word sign-extended, an odd address, a range that runs off RAM. Each
// case runs as a block of its one instruction with each engine, and both must leave what the
// 68000 leaves.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/code_map.h"
#include "cpu/engine.h"
#include "cpu/execute.h"
#include "cpu/translate_block.h"
#include "harness.h"
#include "support/translate_at_once.h"

namespace {

constexpr uint32_t kCodeAt = 0x1000;

struct MovemCase {
    const char* name;
    std::vector<uint16_t> code;
    uint32_t a0;
    std::vector<uint16_t> memory;  // at 0x2000 (or at a0 & ~0xFFF for a range near a page end)
    // Registers (0-15) and their values afterwards; memory words and theirs.
    std::vector<std::pair<int, uint32_t>> regs;
    std::vector<std::pair<uint32_t, uint16_t>> words;
};

const MovemCase kCases[] = {
    {"(An)+ with An in the list ends past the registers",
     {0x4CD8, 0x0301},  // MOVEM.L (A0)+,D0/A0/A1
     0x2000,
     {0x1111, 0x1111, 0x2222, 0x2222, 0x3333, 0x3333},
     {{0, 0x11111111}, {8, 0x200C}, {9, 0x33333333}},
     {}},
    {"-(An) with An in the list stores An as it was",
     {0x48E0, 0x8080},  // MOVEM.L D0/A0,-(A0)
     0x2010,
     {},
     {{8, 0x2008}},
     {{0x2008, 0x1234}, {0x200A, 0x5678}, {0x200C, 0x0000}, {0x200E, 0x2010}}},
    {"a word is sign-extended into the whole register",
     {0x4C90, 0x0402},  // MOVEM.W (A0),D1/A2
     0x2000,
     {0x8001, 0x7FFF},
     {{1, 0xFFFF8001}, {10, 0x00007FFF}, {8, 0x2000}},
     {}},
    {"at an odd address nothing moves",
     {0x48D0, 0x0001},  // MOVEM.L D0,(A0)
     0x2001,
     {},
     {{8, 0x2001}},
     {{0x2000, 0}, {0x2002, 0}, {0x2004, 0}}},
    {"a range running into a page that is not RAM writes what lands in RAM",
     {0x48D0, 0x000F},  // MOVEM.L D0-D3,(A0), the last two longs on an unmapped page
     0x2FF8,
     {},
     {{8, 0x2FF8}},
     {{0x2FF8, 0x1234}, {0x2FFA, 0x5678}, {0x2FFC, 0x0BAD}, {0x2FFE, 0xF00D}}},
};

void run_case(const MovemCase& c, Engine engine)
{
    TestMachine m;
    m.set_kind(0x3000, 0x1000, kPageUnmapped);
    m.load(kCodeAt, c.code);
    m.load(c.a0 & ~0xFFFu, c.memory);
    m.start(kCodeAt);
    cpu.reg[0] = 0x12345678;
    cpu.reg[1] = static_cast<int32_t>(0x0BADF00D);
    cpu.reg[8] = static_cast<int32_t>(c.a0);
    ASSERT_TRUE(select_engine(engine));
    TranslateAtOnce at_once(1);
    uint64_t blocks = translate::translate_stats().blocks;
    m.step(1);
    select_engine(Engine::interp);
    for (auto [r, v] : c.regs) EXPECT_EQ(static_cast<uint32_t>(cpu.reg[r]), v) << c.name << ": register " << r;
    for (auto [a, v] : c.words) EXPECT_EQ(peek_w(a), v) << c.name << std::hex << ": word at " << a;
    EXPECT_EQ(m.pc_addr(), kCodeAt + 2 * c.code.size()) << c.name;
    if (engine == Engine::translate) {
        EXPECT_EQ(translate::translate_stats().blocks, blocks + 1) << c.name;
    }
}

TEST(TranslateMovem, EachEngineLeavesWhatThe68000Leaves)
{
    for (Engine e : {Engine::interp, Engine::translate}) {
        if (e == Engine::translate && !translator_built()) continue;
        for (const MovemCase& c : kCases) run_case(c, e);
    }
}

// A MOVEM store over translated code drops the translation, wherever in its range the code
// lies: at its first bytes, or on a granule of the map of code between its first and its last.
struct OverCode {
    const char* name;
    uint16_t list, at;
};
constexpr uint16_t kSub = 0x1100;
const OverCode kOverCode[] = {
    {"at the first bytes", 0x0004, kSub},                    // MOVEM.L D2,sub
    {"between the first and the last", 0x7FFF, kSub - 24},  // MOVEM.L D0-D7/A0-A6 over 60 bytes
};

TEST(TranslateMovem, AStoreOverTranslatedCodeDropsTheTranslation)
{
    if (!translator_built()) GTEST_SKIP() << "no translator on this host";
    for (const OverCode& c : kOverCode) {
        TestMachine m;
        ASSERT_TRUE(select_engine(Engine::translate));
        TranslateAtOnce at_once(1);
        m.load(kCodeAt, {0x4EB8, kSub, 0x48F8, c.list, c.at, 0x4E72, 0x2700});  // JSR sub; MOVEM; STOP
        m.load(kSub, {0x7001, 0x4E75});                                         // MOVEQ #1,D0; RTS
        m.start(kCodeAt);
        ExecuteChunk(2);  // JSR, MOVEQ and RTS, each a translated block
        ASSERT_EQ(m.pc_addr(), kCodeAt + 4u) << c.name;
        ASSERT_EQ(translate::block_slot(kSub).address, kSub) << c.name;
        uint64_t blocks = translate::translate_stats().blocks;
        ExecuteChunk(0);  // the MOVEM
        EXPECT_EQ(translate::translate_stats().blocks, blocks + 1) << c.name;
        EXPECT_EQ(m.pc_addr(), kCodeAt + 10u) << c.name;
        EXPECT_NE(translate::block_slot(kSub).address, kSub) << c.name;
        EXPECT_EQ(translate::code_map[kSub >> translate::kGranuleShift], 0) << c.name;
        select_engine(Engine::interp);
    }
    translate::flush_blocks();
}

}  // namespace
