// The block table: direct-mapped by address, every entry a block or a note that the
// interpreter runs the instruction there. The code cache is bounded; when it is full every
// block goes and translation starts again.
#include "cpu/translate_block.h"

#include "cpu/code_cache.h"
#include "cpu/code_map.h"
#include "cpu/translate_state.h"
#include "cpu/bus.h"

#if defined(__x86_64__)

namespace translate {

Block block_table[1u << kTableBits];

namespace {

constexpr std::size_t kCacheBytes = 32u << 20;
// Room asked of the cache for one block: generously more than any instruction needs.
constexpr std::size_t kRoomPerInsn = 384;
constexpr std::size_t kRoomFixed = 512;

int max_block = kMaxBlock;
TranslateStats stats;

CodeCache& cache()
{
    static CodeCache c(kCacheBytes);
    return c;
}


// Empties a slot, taking its block's marks out of the map.
void drop(Block& b)
{
    if (b.marked) unmark_code(b.address, b.end);
    b = Block{};
}

// Code is translated only where it is plain RAM or ROM.
bool translatable_page(uint32_t address)
{
    int kind = page_kind(address);
    return kind == kPageRam || kind == kPageRom;
}

int decode_block(uint32_t address, Insn* insns)
{
    if (!translatable_page(address)) return 0;
    uint32_t limit = (address | ((1u << kPageShift) - 1)) + 1;
    int n = 0;
    uint32_t at = address;
    while (n < max_block && decode(at, limit, insns[n])) {
        at = insns[n].next;
        if (ends_block(insns[n++].kind)) break;
    }
    return n;
}

BlockFn generate(const Insn* insns, int n, uint32_t start, uint32_t end, const void** chain)
{
    std::size_t room = kRoomFixed + kRoomPerInsn * static_cast<std::size_t>(n);
    CodeCache& c = cache();
    uint8_t* where = c.open(room);
    if (!where) {
        flush_blocks();
        where = c.open(room);
        if (!where) return nullptr;
    }
    std::size_t used = emit_block(insns, n, start, end, where, room, chain);
    if (!c.seal(used) || used == 0) return nullptr;
    return reinterpret_cast<BlockFn>(where);
}

}  // namespace

bool translation_ready() { return tstate::reachable() && cache().ok(); }

const Block& translate_at(uint32_t address)
{
    Block& b = block_slot(address);
    Insn insns[kMaxBlock];
    int n = decode_block(address, insns);
    drop(b);
    b.address = address;
    b.first = peek_w(address);
    if (n == 0) return b;
    const void* chain = nullptr;
    BlockFn fn = generate(insns, n, address, insns[n - 1].next, &chain);
    if (!fn) {
        ++stats.failed;
        return b;
    }
    // The cache may have been flushed to make room, taking this slot with it.
    b.address = address;
    b.first = peek_w(address);
    b.end = insns[n - 1].next;
    b.count = n;
    b.code = fn;
    b.marked = mark_code(address, b.end);
    b.chain = chain;
    ++stats.blocks;
    stats.instructions += static_cast<uint64_t>(n);
    return b;
}

void forget_block(uint32_t address)
{
    Block& b = block_slot(address);
    if (b.address == address) drop(b);
}

void flush_blocks()
{
    for (Block& b : block_table) b = Block{};
    clear_code_marks();
    cache().flush();
    ++stats.flushes;
}

const TranslateStats& translate_stats() { return stats; }

void set_max_block(int n)
{
    max_block = n < 1 ? 1 : n > kMaxBlock ? kMaxBlock : n;
    flush_blocks();
}

}  // namespace translate

#else

namespace translate {
bool translation_ready() { return false; }
void set_max_block(int) {}
}  // namespace translate

#endif
