// The translated blocks: one table from 68000 addresses to host code, filled on demand.
#pragma once

#include <cstdint>

#include "core/translate_emit.h"

namespace translate {

struct Block {
    uint32_t address = ~0u;  // of its first instruction; ~0 for an empty slot
    int count = 0;           // instructions in it; 0 when the first one is left to the interpreter
    BlockFn code = nullptr;
    uint16_t first = 0;      // the opcode word it was made from, to notice when it changes
};

// The longest block, in instructions.
constexpr int kMaxBlock = 32;

// Blocks from now on are at most n instructions long (1 to kMaxBlock; tests take single
// instructions).
void set_max_block(int n);

// The block at `address` (24-bit, even), translated now when there is none or when the code
// there has changed. A block with count 0 says the interpreter runs that instruction.
const Block& block_at(uint32_t address);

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
};
const TranslateStats& translate_stats();

}  // namespace translate
