// Host code for a block of decoded 68000 instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/translate_decode.h"

namespace translate {

// A translated block, given a budget of at least its own length: runs it, and from its end
// goes straight on into the translated block where the 68000 code goes next while that one
// fits in what is left of the budget. Returns how many instructions it executed, with pc at
// the next one: fewer than all when an operand is not in plain RAM or ROM or a store would
// land on translated code (the interpreter runs that instruction). A block whose code changes
// is dropped from the table at the write, so that a block that runs is always its code's.
using BlockFn = int (*)(int budget);

// Emits the block of `n` instructions from `start` into `where`, which has `room`
// bytes; the size of the code, or 0 when it does not fit. `chain` receives where a block
// going on to this one jumps in.
std::size_t emit_block(const Insn* insns, int n, uint32_t start, uint8_t* where, std::size_t room,
                       const void** chain);

// The flags each instruction must leave in memory: those that a later instruction of the
// block, or the state at an exit of the block, can read.
void live_flags(const Insn* insns, int n, uint8_t* live_out);

}  // namespace translate
