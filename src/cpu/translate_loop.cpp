// The run loop of the translator. A block runs only when all of its instructions fit in the
// budget, so that the budget, and with it the frame interrupt and the QL's speed, stay exact
// to the instruction. Between blocks the interpreter's own handlers run from its function
// table, one instruction per turn, under the same rules for the budget as its fast path: a
// handler that cuts or shortens the budget ends the run at once.
#include "cpu/translate_loop.h"

#if defined(__x86_64__)

#include "cpu/cpu.h"
#include "cpu/dispatch.h"
#include "cpu/instruction_table.h"
#include "cpu/translate_block.h"
#include "cpu/bus.h"

namespace {

// One instruction through the interpreter; the budget already counts it.
inline void interpret(uint16_t* p)
{
    unsigned raw = raw_opcode(p);
    if (raw == 0 && reinterpret_cast<uint8_t*>(p) >= mem() + kSpaceSize) [[unlikely]] {
        // Off the top of the space: on at the bottom, as the 24-bit bus goes, with nothing run.
        cpu.pc = host_pc(static_cast<uint32_t>(reinterpret_cast<uint8_t*>(p) - mem()));
        ++cpu.budget;
        return;
    }
    cpu.pc = p + 1;
    cpu.code = __builtin_bswap16(static_cast<uint16_t>(raw));
    handler_table[cpu.code]();
}

// After an instruction that ran with the last of the budget and left it alone, the budget
// reads as the interpreter's chain leaves it: one below the spent budget, before the loop's
// own count.
inline void spent_if_last()
{
    if (cpu.budget == 0) cpu.budget = -1;
}

}  // namespace

void run_translated()
{
    // While a block rests, the interpreter runs all of its code, not only its first
    // instruction: the rest of it is no block of its own, and a loop within it goes round in
    // the interpreter, visiting the resting block at its start each time round.
    uint32_t rest_from = 0, rest_to = 0;
    while (--cpu.budget >= 0) {
        uint16_t* p = cpu.pc;
        uint32_t where = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(p) - mem());
        bool within_rest = where > rest_from && where < rest_to;
        if (where < kSpaceSize && !cpu.trace && !within_rest) [[likely]] {
            const translate::Block& b = translate::block_at(where);
            if (b.count > 0 && b.count - 1 <= cpu.budget) {
                int done = b.code(cpu.budget + 1);
                if (done > 0) {
                    cpu.budget -= done - 1;
                    spent_if_last();
                    continue;
                }
                translate::rest_block(where);
                rest_from = where;
                rest_to = b.end;
            } else if (b.resting) {
                translate::visit_resting(where);
                rest_from = where;
                rest_to = b.end;
            }
        }
        int budget = cpu.budget;
        interpret(p);
        if (cpu.budget == budget) spent_if_last();
    }
    translate::translate_pending();
}

#else

void run_translated() {}

#endif
