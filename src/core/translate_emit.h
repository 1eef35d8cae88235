// Host code for a block of decoded 68000 instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/translate_decode.h"

namespace translate {

// A translated block: returns how many of its instructions it executed, with pc at the next
// one (fewer than all when an operand is not in plain RAM or ROM, or a store would land in the
// block itself: the interpreter runs that instruction), or -1, having run nothing, when the
// 68000 code it was made from has changed since.
using BlockFn = int (*)();

// Emits the block of `n` instructions covering [start, end) into `where`, which has `room`
// bytes; the size of the code, or 0 when it does not fit.
std::size_t emit_block(const Insn* insns, int n, uint32_t start, uint32_t end, uint8_t* where, std::size_t room);

// The flags each instruction must leave in memory: those that a later instruction of the
// block, or the state at an exit of the block, can read.
void live_flags(const Insn* insns, int n, uint8_t* live_out);

}  // namespace translate
