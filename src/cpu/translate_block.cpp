// The block table: direct-mapped by address, every entry a block or a note that the
// interpreter runs the instruction there. Code is translated once it is warm, in batches. The
// code cache is bounded; when it is full every block goes and translation starts again.
#include "cpu/translate_block.h"

#include <cstring>

#include "cpu/code_cache.h"
#include "cpu/code_map.h"
#include "cpu/translate_state.h"
#include "cpu/bus.h"

#if defined(__x86_64__)

namespace translate {

int warm_up = kWarmUp;
Block block_table[1u << kTableBits];
uint8_t heat[1u << kTableBits];
const Block no_block{};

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
        const Insn& in = insns[n++];
        at = in.next;
        // A conditional branch ends the block only where it is taken.
        if (ends_block(in.kind) && !(in.kind == Kind::Bcc && in.cond >= 2)) break;
    }
    return n;
}

// Blocks that are warm wait here and are translated together, so that the cache's pages are
// made writable and executable again once for all of them (each change of a mapping costs the
// host far more than the translation of a block).
constexpr int kBatch = 32;
constexpr int kTurnsPerBatch = 8;

struct Job {
    uint32_t address;
    int n;
    Insn insns[kMaxBlock];
    BlockFn code;
    const void* chain;
};

Job jobs[kBatch];
// What waits: each block's first and one past its last byte, as decoded when it became warm.
struct Pending {
    uint32_t address, end;
};
Pending pending[kBatch];
int pending_count = 0;
int turns = 0;  // of the run loop since the last batch

// Whether `address` lies within a block that waits, past its first instruction: the
// interpreter goes through such code while the block waits, and it is no block of its own.
bool inside_pending(uint32_t address)
{
    for (int i = 0; i < pending_count; ++i)
        if (address > pending[i].address && address < pending[i].end) return true;
    return false;
}

// The slot of a job once its code is made (or with the note that the interpreter runs the
// instruction there, when there is none).
void settle(const Job& j)
{
    Block& b = block_slot(j.address);
    drop(b);
    b.address = j.address;
    b.first = peek_w(j.address);
    if (!j.code) return;
    b.end = j.insns[j.n - 1].next;
    b.count = j.n;
    b.code = j.code;
    b.marked = mark_code(j.address, b.end);
    b.chain = j.chain;
    ++stats.blocks;
    stats.instructions += static_cast<uint64_t>(j.n);
}

// The jobs' code, one after the other in one stretch of the cache.
void generate(Job* js, int count)
{
    std::size_t room = 0;
    for (int i = 0; i < count; ++i)
        if (js[i].n) room += kRoomFixed + kRoomPerInsn * static_cast<std::size_t>(js[i].n);
    if (room == 0) return;
    CodeCache& c = cache();
    uint8_t* where = c.open(room);
    if (!where) {
        flush_blocks();
        where = c.open(room);
        if (!where) return;
    }
    std::size_t used = 0;
    for (int i = 0; i < count; ++i) {
        Job& j = js[i];
        if (!j.n) continue;
        used = (used + 15) & ~static_cast<std::size_t>(15);  // each block on a fresh cache line
        std::size_t size = emit_block(j.insns, j.n, j.address, where + used, room - used, &j.chain);
        if (size == 0) {
            ++stats.failed;
            continue;
        }
        j.code = reinterpret_cast<BlockFn>(where + used);
        used += size;
    }
    if (!c.seal(used))
        for (int i = 0; i < count; ++i) js[i].code = nullptr;
    ++stats.batches;
}

}  // namespace

bool translation_ready() { return tstate::reachable() && cache().ok(); }

void translate_pending()
{
    if (pending_count == 0) return;
    // A batch that is not full waits a few turns of the run loop for more blocks.
    if (pending_count < kBatch && ++turns < kTurnsPerBatch) return;
    translate_batch();
}

void translate_batch()
{
    turns = 0;
    int count = 0;
    for (int i = 0; i < pending_count; ++i) {
        uint32_t address = pending[i].address;
        Block& b = block_slot(address);
        if (!(b.address == address && b.waiting)) continue;  // its slot went to another block
        // Code that changed while it waited warms up again.
        if (b.first != peek_w(address)) {
            b = Block{};
            continue;
        }
        Job& j = jobs[count++];
        j.address = address;
        j.n = decode_block(address, j.insns);
        j.code = nullptr;
        j.chain = nullptr;
    }
    pending_count = 0;
    generate(jobs, count);
    for (int i = 0; i < count; ++i) settle(jobs[i]);
}

const Block& translate_at(uint32_t address)
{
    Block& b = block_slot(address);
    // A block that waits and is warm once more is hot: its batch goes now.
    if (b.address == address && b.waiting) {
        translate_batch();
        return b;
    }
    // Code inside a block that waits is passed through while it waits; it is no block of its own.
    if (inside_pending(address)) return no_block;
    drop(b);
    b.address = address;
    b.waiting = true;
    b.first = peek_w(address);
    Job& j = jobs[pending_count];
    int n = decode_block(address, j.insns);
    pending[pending_count++] = {address, n ? j.insns[n - 1].next : address};
    // Code that is to be translated at once is, alone.
    if (pending_count == kBatch || warm_up == 1) translate_batch();
    return b;
}

void rest_block(uint32_t address)
{
    Block& b = block_slot(address);
    if (b.address != address || b.count == 0) return;
    b.rest_count = b.count;
    b.count = 0;
    b.resting = kRestVisits;
}

void forget_block(uint32_t address)
{
    Block& b = block_slot(address);
    if (b.address == address) drop(b);
}

void flush_blocks()
{
    for (Block& b : block_table) b = Block{};
    std::memset(heat, 0, sizeof heat);
    pending_count = 0;
    turns = 0;
    clear_code_marks();
    cache().flush();
    ++stats.flushes;
}

const TranslateStats& translate_stats() { return stats; }

void set_warm_up(int n)
{
    warm_up = n < 1 ? 1 : n > 255 ? 255 : n;
    flush_blocks();
}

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
void set_warm_up(int) {}
void translate_pending() {}
void translate_batch() {}
}  // namespace translate

#endif
