// The translator against the interpreter: random blocks of the instructions the translator
// takes, with now and then one it leaves to the interpreter, over random registers, flags and
// memory with every page kind. Each case runs the same budget from the same state once with
// each engine, and the whole processor state, what is left of the budget and every byte of
// memory the code can reach must come out equal. Address registers point into the block
// itself often, so that the code stores into its own instructions, and branches send it into
// whatever the earlier cases left in memory.
//
// ZK_DIFF_BLOCKS sets the number of cases (20000 by default; the full run takes 1000000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/engine.h"
#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "cpu/translate_block.h"
#include "cpu/translate_decode.h"
#include "harness.h"
#include "support/translate_at_once.h"

namespace {

// The reachable memory: vectors and an exception landing pad, RAM with the code in it, a ROM
// page, a screen page and an unmapped page; everything beyond is unmapped too.
constexpr uint32_t kVectors = 0x0000, kLanding = 0x0400;
constexpr uint32_t kRam = 0x8000, kCode = 0x9000, kRom = 0xA000, kScreen = 0xB000, kUnmapped = 0xC000;
constexpr uint32_t kEnd = 0xD000;
// The vector page and the bytes after it that a long written at its last bytes reaches (the
// bus checks the page of the first byte only).
constexpr uint32_t kLowBytes = 0x1000 + 4;

struct State {
    int32_t regs[16];
    int32_t usp, ssp;
    uint16_t sr;
    uint32_t pc;
    int n, n2;
    uint8_t stopped;
    std::vector<uint8_t> low, high;  // the vector page and kRam..kEnd
    std::vector<int> kinds;          // of the pages from kRam to kEnd
};

State capture()
{
    State s;
    std::memcpy(s.regs, cpu.reg, sizeof s.regs);
    s.usp = cpu.usp;
    s.ssp = cpu.ssp;
    s.sr = GetSR();
    s.pc = pc_address();
    s.n = cpu.budget;
    s.n2 = cpu.saved_budget;
    s.stopped = cpu.stopped;
    s.low.assign(mem() + kVectors, mem() + kVectors + kLowBytes);
    s.high.assign(mem() + kRam, mem() + kEnd);
    for (uint32_t p = kRam; p < kEnd; p += 0x1000) s.kinds.push_back(page_kind(p));
    return s;
}

void restore(const State& s)
{
    std::memcpy(cpu.reg, s.regs, sizeof s.regs);
    cpu.usp = s.usp;
    cpu.ssp = s.ssp;
    PutSR(s.sr);
    // PutSR swaps the stack pointers when S changes: put back the ones captured.
    std::memcpy(cpu.reg, s.regs, sizeof s.regs);
    cpu.usp = s.usp;
    cpu.ssp = s.ssp;
    cpu.pc = host_pc(s.pc);
    cpu.stopped = s.stopped;
    cpu.doTrace = 0;
    cpu.exception = 0;
    cpu.pendingInterrupt = 0;
    std::memcpy(mem() + kVectors, s.low.data(), s.low.size());
    std::memcpy(mem() + kRam, s.high.data(), s.high.size());
    host_wrote(kVectors, static_cast<uint32_t>(s.low.size()));
    host_wrote(kRam, static_cast<uint32_t>(s.high.size()));
    for (size_t i = 0; i < s.kinds.size(); ++i) set_page_kind(kRam + 0x1000 * static_cast<uint32_t>(i), 0x1000, s.kinds[i]);
    std::memset(screen_changes.scrModTable, 0, static_cast<size_t>(screen_changes.sct_size) + 1);
}

// The first difference, or empty.
std::string difference(const State& a, const State& b)
{
    char msg[128];
    for (int i = 0; i < 16; ++i)
        if (a.regs[i] != b.regs[i]) {
            std::snprintf(msg, sizeof msg, "%c%d: interpreter %08x, translator %08x", i < 8 ? 'd' : 'a', i & 7,
                          a.regs[i], b.regs[i]);
            return msg;
        }
    auto field = [&](const char* name, long x, long y) {
        std::snprintf(msg, sizeof msg, "%s: interpreter %lx, translator %lx", name, x, y);
        return std::string(msg);
    };
    if (a.usp != b.usp) return field("usp", a.usp, b.usp);
    if (a.ssp != b.ssp) return field("ssp", a.ssp, b.ssp);
    if (a.sr != b.sr) return field("sr", a.sr, b.sr);
    if (a.pc != b.pc) return field("pc", a.pc, b.pc);
    if (a.n != b.n) return field("budget", a.n, b.n);
    if (a.n2 != b.n2) return field("saved budget", a.n2, b.n2);
    if (a.stopped != b.stopped) return field("stopped", a.stopped, b.stopped);
    for (size_t i = 0; i < a.kinds.size() && i < b.kinds.size(); ++i)
        if (a.kinds[i] != b.kinds[i])
            return field(("kind of page " + std::to_string(kRam / 0x1000 + i)).c_str(), a.kinds[i], b.kinds[i]);
    for (size_t i = 0; i < a.low.size(); ++i)
        if (a.low[i] != b.low[i]) return field(("byte " + std::to_string(kVectors + i)).c_str(), a.low[i], b.low[i]);
    for (size_t i = 0; i < a.high.size(); ++i)
        if (a.high[i] != b.high[i]) return field(("byte " + std::to_string(kRam + i)).c_str(), a.high[i], b.high[i]);
    return "";
}

// The start of a failing case: its code and registers, for the message.
std::string describe(const State& s, uint32_t at)
{
    std::string out = "code:";
    char buf[64];
    for (uint32_t a = at; a < at + 48 && a + 1 < kEnd; a += 2) {
        std::snprintf(buf, sizeof buf, " %02x%02x", s.high[a - kRam], s.high[a - kRam + 1]);
        out += buf;
    }
    out += "\nregisters:";
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, " %08x", static_cast<uint32_t>(s.regs[i]));
        out += buf;
    }
    std::snprintf(buf, sizeof buf, "\nsr %04x usp %08x ssp %08x", s.sr, static_cast<uint32_t>(s.usp),
                  static_cast<uint32_t>(s.ssp));
    return out + buf;
}

// The opcode lines the translator takes instructions from.
constexpr uint16_t kLines[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xB, 0xC, 0xD, 0xE};

struct Generator {
    std::mt19937 rng;
    long kinds[translate::kKindCount] = {};  // how many of each kind the blocks hold
    explicit Generator(unsigned seed) : rng(seed) {}
    uint32_t r32() { return static_cast<uint32_t>(rng()); }
    uint32_t below(uint32_t n) { return r32() % n; }

    // An address register's value: mostly in the reachable memory, often in the block.
    uint32_t address(uint32_t block)
    {
        switch (below(8)) {
        case 0: return r32();
        case 1:
        case 2: return block + below(64) - 16;
        default: return kRam - 0x100 + below(kEnd - kRam + 0x200);
        }
    }

    // Writes a random block at `at`; returns its end.
    uint32_t block(uint32_t at)
    {
        int length = 1 + static_cast<int>(below(10));
        uint32_t limit = (at | 0xFFF) + 1;
        for (int i = 0; i < length && at + 12 <= limit; ++i) {
            bool handled = below(10) != 0;
            for (int tries = 0; tries < 200; ++tries) {
                uint16_t op = static_cast<uint16_t>(kLines[below(std::size(kLines))] << 12 | (r32() & 0xFFF));
                poke_w(at, op);
                for (uint32_t k = 1; k < 6; ++k) poke_w(at + 2 * k, r32() & 0xFFFF);
                translate::Insn in;
                if (translate::decode(at, limit, in) == handled || !handled) {
                    if (handled) ++kinds[static_cast<int>(in.kind)];
                    at = handled ? in.next : at + 2;
                    break;
                }
            }
        }
        return at;
    }
};

// The memory of every case: each page kind, and exception vectors that all end at a STOP.
void map_pages(TestMachine& m)
{
    set_page_kind(0, kSpaceSize, kPageUnmapped);
    set_page_kind(kVectors, 0x1000, kPageRam);
    set_page_kind(kRam, kRom - kRam, kPageRam);
    set_page_kind(kRom, 0x1000, kPageRom);
    qlscreen = {kScreen, kScreen + 0x1000, 0x1000, 128, 256, 512};
    vm_setscreen();
    set_page_kind(kScreen, 0x1000, kPageScreen);
    set_page_kind(kUnmapped, 0x1000, kPageUnmapped);
    for (int v = 0; v < 256; ++v) m.set_vector(v, kLanding);
    m.load(kLanding, {0x4E72, 0x2700});
}

long cases_to_run()
{
    long cases = 20000;
    if (const char* e = std::getenv("ZK_DIFF_BLOCKS"); e && *e) cases = std::strtol(e, nullptr, 10);
    return cases;
}

// Random registers and status for code at `at`.
void random_state(Generator& g, uint32_t at)
{
    // Data registers are now and then small, as shift counts (0, 1 to 31, 32 to 63) and bit
    // numbers; address registers often point into reachable memory.
    for (int i = 0; i < 16; ++i)
        cpu.reg[i] = static_cast<int32_t>(i < 8 ? (g.below(4) == 0 ? g.below(64) : g.r32())
                                                : g.below(4) == 0 ? g.r32() : g.address(at));
    cpu.usp = static_cast<int32_t>(g.address(at));
    cpu.ssp = static_cast<int32_t>(kRam + 0x800 + g.below(0x400));
    // Any flags; user or supervisor; now and then trace.
    uint16_t sr = static_cast<uint16_t>((g.r32() & 0x271F) | (g.below(16) == 0 ? 0x8000 : 0));
    PutSR(sr);
    if (cpu.supervisor) cpu.reg[15] = cpu.ssp;
    cpu.pc = host_pc(at);
    cpu.stopped = 0;
}

// The code from the state `start` run with `budget` by each engine: the first difference of
// their states (empty when none), and the state the translator's run left.
std::string run_both(int budget, const State& start, State& translated)
{
    // Both runs start from the same state, the screen's record of written pages included.
    restore(start);
    select_engine(Engine::interp);
    ExecuteChunk(budget);
    State interp = capture();

    restore(start);
    select_engine(Engine::translate);
    ExecuteChunk(budget);
    translated = capture();
    select_engine(Engine::interp);
    return difference(interp, translated);
}

TEST(TranslateDifferential, RandomBlocksLeaveTheStateTheInterpreterLeaves)
{
    if (!translator_built()) GTEST_SKIP() << "no translator on this host";
    long cases = cases_to_run();

    TestMachine m;
    map_pages(m);
    Generator g(20270101);
    for (uint32_t a = kRam; a < kEnd; a += 4) poke_l(a, g.r32());
    TranslateAtOnce at_once;
    uint64_t blocks_before = translate::translate_stats().blocks;

    for (long c = 0; c < cases; ++c) {
        uint32_t at = kCode + (g.below(0xF00) & ~1u);
        g.block(at);
        random_state(g, at);
        int budget = static_cast<int>(g.below(40));

        State start = capture();
        State left;
        std::string diff = run_both(budget, start, left);
        ASSERT_EQ(diff, "") << "case " << c << " at " << std::hex << at << " budget " << std::dec << budget
                            << "\n" << describe(start, at);
        // The next case starts from what this one left.
    }
    // The cases ran through translated code, not only through the interpreter.
    EXPECT_GT(translate::translate_stats().blocks - blocks_before, static_cast<uint64_t>(cases / 4));
    // The blocks held every kind of instruction the translator takes.
    for (int k = 0; k < translate::kKindCount; ++k) EXPECT_GT(g.kinds[k], 0) << "no instruction of kind " << k;
    // Every block decoded was generated.
    EXPECT_EQ(translate::translate_stats().failed, 0u);
}

// Loops: a random body of instructions the translator takes, closed by a DBcc or a Bcc back to
// its start, so that the block runs round many times in one go, leaves early on a later round
// (an address register stepping into another page, a store into the loop) or at the end of the
// budget, with registers that later instructions of the body changed on the rounds before.
// Random loops in both engines, with code translated at once or after the usual warm-up (so
// that a loop runs interpreted for its first rounds, waits for its batch and goes on
// translated).
void run_loops(long cases, bool at_once)
{
    TestMachine m;
    map_pages(m);
    Generator g(at_once ? 20270102 : 20270103);
    for (uint32_t a = kRam; a < kEnd; a += 4) poke_l(a, g.r32());
    translate::set_max_block(translate::kMaxBlock);
    translate::set_warm_up(at_once ? 1 : translate::kWarmUp);

    long looped = 0;
    for (long c = 0; c < cases; ++c) {
        uint32_t at = kCode + (g.below(0xE00) & ~1u);
        uint32_t end = at;
        int length = 1 + static_cast<int>(g.below(6));
        for (int i = 0; i < length; ++i) {
            for (int tries = 0; tries < 200; ++tries) {
                uint16_t op = static_cast<uint16_t>(kLines[g.below(std::size(kLines))] << 12 | (g.r32() & 0xFFF));
                poke_w(end, op);
                for (uint32_t k = 1; k < 6; ++k) poke_w(end + 2 * k, g.r32() & 0xFFFF);
                translate::Insn in;
                if (translate::decode(end, end + 12, in) && !translate::ends_block(in.kind)) {
                    end = in.next;
                    break;
                }
            }
        }
        int cond = static_cast<int>(g.below(16));
        int body = length + 1;
        if (g.below(2)) {
            // DBcc Dn back to the start, with a small count in Dn.
            int r = static_cast<int>(g.below(8));
            poke_w(end, static_cast<uint16_t>(0x50C8 | cond << 8 | r));
            poke_w(end + 2, static_cast<uint16_t>(at - (end + 2)));
            random_state(g, at);
            cpu.reg[r] = static_cast<int32_t>((g.r32() & 0xFFFF0000) | g.below(24));
        } else {
            // Bcc.S back to the start (BRA and BSR are not loops that end).
            cond = 2 + static_cast<int>(g.below(14));
            poke_w(end, static_cast<uint16_t>(0x6000 | cond << 8 | ((at - (end + 2)) & 0xFF)));
            random_state(g, at);
        }
        int budget = static_cast<int>(g.below(400));

        State start = capture();
        State left;
        std::string diff = run_both(budget, start, left);
        ASSERT_EQ(diff, "") << "case " << c << " at " << std::hex << at << " budget " << std::dec << budget
                            << "\n" << describe(start, at);
        // Still in the loop or just past it, with no exception taken, after a budget of
        // more than two rounds.
        if (!left.stopped && left.pc >= at && left.pc <= end + 4 && budget > 2 * body) ++looped;
    }
    // Many of the loops went round more than twice without an exception.
    EXPECT_GT(looped, cases / 8);
    translate::set_warm_up(translate::kWarmUp);
}

TEST(TranslateDifferential, LoopsLeaveTheStateTheInterpreterLeaves)
{
    if (!translator_built()) GTEST_SKIP() << "no translator on this host";
    run_loops(cases_to_run() / 4 + 1, true);
}

TEST(TranslateDifferential, LoopsWarmingUpLeaveTheStateTheInterpreterLeaves)
{
    if (!translator_built()) GTEST_SKIP() << "no translator on this host";
    uint64_t blocks = translate::translate_stats().blocks;
    run_loops(cases_to_run() / 8 + 1, false);
    // Some of them went round long enough to be translated.
    EXPECT_GT(translate::translate_stats().blocks, blocks);
}

}  // namespace
