// Which bytes of memory lie under translated code. A page of RAM that holds a translated block
// is of the kind kPageCode, so that every write to it takes the bus's slow path; there the map,
// a count per 16 bytes of the blocks that cover them, says whether the write touched
// translated code, and only the blocks over the written bytes are dropped. A page goes back to
// plain RAM when the last block on it goes. Translated stores test the map inline. Blocks in
// ROM are in the map too: the 68000's writes to ROM are dropped, and host code that changes
// ROM or RAM behind the bus (poke_*, host_wrote) drops the blocks over what it wrote. A block
// never looks at its own code again.
#pragma once

#include <cstdint>

#include "cpu/bus.h"

namespace translate {

constexpr int kGranuleShift = 4;

// One count per granule of the space, and one past its end for a store that runs over the top.
extern uint8_t code_map[(kSpaceSize >> kGranuleShift) + 1];

// A translated block now covers [start, end) (within one page): true when its bytes are marked,
// false on a page that is neither RAM nor ROM.
bool mark_code(uint32_t start, uint32_t end);

// The block over [start, end), marked before, is gone.
void unmark_code(uint32_t start, uint32_t end);

// Every mark goes and every page under translated code is plain RAM again.
void clear_code_marks();

}  // namespace translate

// The bus's slow path after a write of `len` bytes at `a` to a page under translated code
// (kPageCode), and host code's writes to such pages and to ROM (host_wrote): drops the blocks
// that cover any of the bytes.
void code_written(uint32_t a, uint32_t len);

