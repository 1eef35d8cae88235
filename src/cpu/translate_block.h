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
};

// The longest block, in instructions.
constexpr int kMaxBlock = 32;

// Blocks from now on are at most n instructions long (1 to kMaxBlock; tests take single
// instructions).
void set_max_block(int n);

constexpr int kTableBits = 16;
extern Block block_table[1u << kTableBits];

inline Block& block_slot(uint32_t address) { return block_table[(address >> 1) & ((1u << kTableBits) - 1)]; }

// Translates the block at `address` into its slot.
const Block& translate_at(uint32_t address);

// The block at `address` (24-bit, even), translated now when there is none. A block with count
// 0 says the interpreter runs that instruction, for as long as the opcode there is the same; a
// translated block checks its own code when it runs.
inline const Block& block_at(uint32_t address)
{
    const Block& b = block_slot(address);
    if (b.address == address && (b.count > 0 || peek_w(address) == b.first)) [[likely]] return b;
    return translate_at(address);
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
};
const TranslateStats& translate_stats();

}  // namespace translate
