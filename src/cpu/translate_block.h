// The translated blocks: one table from 68000 addresses to host code, filled on demand.
#pragma once

#include <cstdint>

#include "cpu/translate_emit.h"
#include "cpu/bus.h"

namespace translate {

struct Block {
    uint32_t address = ~0u;  // of its first instruction; ~0 for an empty slot
    int count = 0;           // instructions in it; 0 when the first one is left to the interpreter
    BlockFn code = nullptr;
    const void* chain = nullptr;  // where blocks that go on to this one jump in
    uint32_t end = 0;        // one past its last byte of 68000 code
    uint16_t first = 0;      // the opcode word it was made from, to notice when it changes
    bool marked = false;     // its bytes are in the map of code under translations
    bool waiting = false;    // warm and waiting for its batch: the interpreter runs it till then
    uint16_t resting = 0;    // visits left while it rests (see rest_block), its count kept in rest_count
    int rest_count = 0;
};

// The longest block, in instructions.
constexpr int kMaxBlock = 32;

// Blocks from now on are at most n instructions long (1 to kMaxBlock; tests take single
// instructions).
void set_max_block(int n);

constexpr int kTableBits = 16;
extern Block block_table[1u << kTableBits];

inline Block& block_slot(uint32_t address) { return block_table[(address >> 1) & ((1u << kTableBits) - 1)]; }

// Code is translated the n-th time the run loop reaches it (1: at once; tests take that), so
// that code run once, as most of the start-up is, costs no translation.
constexpr int kWarmUp = 32;
void set_warm_up(int n);
extern int warm_up;

// How often the run loop has reached code with no block, per slot: addresses that share a
// slot share a count, and cold code leaves the blocks in the table alone.
extern uint8_t heat[1u << kTableBits];

// An address that is warm: its block is made in the next batch (or at once, with a warm-up of
// 1); until then the interpreter runs it.
const Block& translate_at(uint32_t address);

// The run loop's turn ends: the blocks that wait are translated when enough of them wait or
// they have waited for a few turns.
void translate_pending();
// Translates every block that waits.
void translate_batch();

// What the interpreter runs: no block.
extern const Block no_block;

// The block at `address` (24-bit, even). A block with count 0 says the interpreter runs that
// instruction: while the code there warms up or waits for its batch, or for as long as the
// opcode there is the same, when the translator leaves it alone. A translated block is its
// code's: a write to that code drops it.
inline const Block& block_at(uint32_t address)
{
    const Block& b = block_slot(address);
    if (b.address == address && (b.count > 0 || (!b.waiting && peek_w(address) == b.first))) [[likely]] return b;
    uint8_t& h = heat[(address >> 1) & ((1u << kTableBits) - 1)];
    if (++h < warm_up) return no_block;
    h = 0;
    return translate_at(address);
}

// A block that left at its first instruction (a store to the screen, say) rests: the next
// kRestVisits times the run loop reaches it, the interpreter runs the code there and blocks
// do not go on into it, so that a loop over the screen does not enter and leave it each time.
constexpr int kRestVisits = 32;
void rest_block(uint32_t address);
// The run loop reached the block at `address` while it rests.
inline void visit_resting(uint32_t address)
{
    Block& b = block_slot(address);
    if (b.resting && --b.resting == 0) b.count = b.rest_count;
}

// Drops the block at `address`, whose code has changed (the next look-up translates anew).
void forget_block(uint32_t address);

// Drops every block and empties the code cache.
void flush_blocks();

// Whether translation can run here (the host, the code cache).
bool translation_ready();

struct TranslateStats {
    uint64_t blocks = 0;       // blocks translated
    uint64_t instructions = 0; // instructions in them
    uint64_t flushes = 0;      // times the code cache was emptied
    uint64_t failed = 0;       // blocks decoded but not generated (left to the interpreter)
    uint64_t batches = 0;      // times code was written into the cache
};
const TranslateStats& translate_stats();

}  // namespace translate
