// The tables of the threaded loop, the nested run's return point, and the threaded handler of
// the opcodes that are run through the function table (line A, line F, TRAP).
#include "core/dispatch.h"

#include "core/Init.h"

FastHandler itable[65536];
FastHandler itable_nested[65536];
uint16_t* stop_at = nullptr;

template <bool Nested> void via_table(uint16_t* next, unsigned raw, int budget)
{
    pc = next;
    nInst = budget;
    cpu::code = __builtin_bswap16(static_cast<uint16_t>(raw));
    cpu::table[cpu::code]();
    uint16_t* p = pc;
    if (chain_goes_on<Nested>(p, budget)) [[likely]] {
        unsigned next_raw = raw_opcode(p);
        ZK_TAIL_CALL return itable_of<Nested>()[next_raw](p + 1, next_raw, budget);
    }
}

const ThreadedPair via_table_pair = {&via_table<false>, &via_table<true>};
