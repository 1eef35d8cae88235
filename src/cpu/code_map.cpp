// The map of memory under translated code, and the dropping of the blocks a write touches.
#include "cpu/code_map.h"

#include <cstring>

#include "cpu/translate_block.h"

#if defined(__x86_64__)

namespace translate {

uint8_t code_map[(kSpaceSize >> kGranuleShift) + 1];

namespace {

// Blocks marked on each page of the space.
uint16_t page_blocks[kSpaceSize >> kPageShift];

// The longest stretch of 68000 code one block covers: its instructions at their longest.
constexpr uint32_t kMaxSpan = kMaxBlock * 10;

}  // namespace

bool mark_code(uint32_t start, uint32_t end)
{
    uint32_t page = start >> kPageShift;
    int kind = bus.page_map[page];
    if (kind != kPageRam && kind != kPageCode && kind != kPageRom) return false;
    for (uint32_t g = start >> kGranuleShift; g <= (end - 1) >> kGranuleShift; ++g) ++code_map[g];
    ++page_blocks[page];
    // The 68000's writes to ROM are dropped; only host code changes it, and says so.
    if (kind != kPageRom) bus.page_map[page] = kPageCode;
    return true;
}

void unmark_code(uint32_t start, uint32_t end)
{
    uint32_t page = start >> kPageShift;
    for (uint32_t g = start >> kGranuleShift; g <= (end - 1) >> kGranuleShift; ++g) --code_map[g];
    // The page may have been given another kind since; only a code page goes back to RAM.
    if (--page_blocks[page] == 0 && bus.page_map[page] == kPageCode) bus.page_map[page] = kPageRam;
}

void clear_code_marks()
{
    std::memset(code_map, 0, sizeof code_map);
    std::memset(page_blocks, 0, sizeof page_blocks);
    for (int& kind : bus.page_map)
        if (kind == kPageCode) kind = kPageRam;
}

}  // namespace translate

void code_written(uint32_t a, uint32_t len)
{
    using namespace translate;
    uint32_t last = a + len - 1;
    bool touched = false;
    for (uint32_t g = a >> kGranuleShift; g <= last >> kGranuleShift; ++g) touched |= code_map[g] != 0;
    if (!touched) return;
    // Every block that starts early enough to reach the written bytes, and does.
    uint32_t from = a > kMaxSpan ? (a - kMaxSpan) & ~1u : 0;
    for (uint32_t s = from; s <= last; s += 2) {
        const Block& b = block_slot(s);
        if (b.address == s && b.marked && b.end > a) forget_block(s);
    }
}

#else

void code_written(uint32_t, uint32_t) {}

#endif
