// Threaded dispatch for the fast loop.
//
// The fast loop's table `itable` holds, for every opcode, a handler followed by the fetch and
// dispatch of the next instruction, so that each handler jumps straight to the next one: no
// return to a loop head, and one indirect jump per handler for the branch predictor to learn.
// The chain ends when the budget runs out and returns to ExecuteLoop, which runs the slow path.
// Every threaded handler exists twice, with a table of its own: for the main loop, and for a
// nested run, whose chain also ends at the run's return point. The main loop has no return
// point, so its chain does not test for one.
// Where the compiler can be told to, the jump is a guaranteed tail call; elsewhere the chain
// is at most one chunk's budget deep.
#pragma once

#include <cstring>

#include "cpu/cpu.h"
#include "cpu/bus.h"

// A handler of the fast loop's table: it receives the address after its opcode word, the
// opcode word as it lies in host memory and what is left of the budget, all in registers. Each
// handler counts the budget down for the next instruction; a handler that cuts the budget, a
// host routine that shortens it and STOP that ends the chunk change cpu.budget, which every handler
// compares with the budget it was given (see chain_goes_on).
using FastHandler = void (*)(uint16_t* next, unsigned raw, int budget);

// Indexed by the opcode word loaded in host byte order, so that dispatch is one load and one
// jump; the handler swaps the opcode into cpu.code off the path to the next jump. itable is the
// main loop's, itable_nested that of nested runs. They are static arrays, each at a link-time
// address, so that the jump at the end of every handler needs no pointer load.
extern FastHandler itable[65536];
extern FastHandler itable_nested[65536];

template <bool Nested> inline FastHandler* itable_of()
{
    if constexpr (Nested) return itable_nested;
    else return itable;
}

// Where a nested run returns to the host code that started it (ExecuteUntil), or null in the
// main loop: the nested chain ends before it would execute the instruction there. A global,
// because every handler of a nested run compares the next pc with it at a fixed address;
// ExecuteUntil saves and restores it around each run, so that runs nest.
extern uint16_t* stop_at;

// Whether the chain goes on at p, with the budget counted down for the instruction there.
// The budget travels from handler to handler in a register; each handler stores it in cpu.budget
// before it runs, so that whatever reads, cuts or shortens the budget sees the real one, and a
// handler whose cpu.budget was changed ends the chain, leaving the loop to go on from it. This
// keeps the count out of memory between instructions: a read-modify-write of the global on
// every instruction would put a store-to-load round trip on the path from each instruction to
// the next.
template <bool Nested> inline bool chain_goes_on(const uint16_t* p, int& budget)
{
    if (cpu.budget != budget) [[unlikely]] return false;
    --budget;
    if (budget >= 0 && (!Nested || p != stop_at)) [[likely]] return true;
    cpu.budget = budget;
    return false;
}

// The opcode word at p, as itable indexes it.
inline unsigned raw_opcode(const uint16_t* p)
{
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::musttail)
#define ZK_TAIL_CALL [[clang::musttail]]
#endif
#endif
#ifndef ZK_TAIL_CALL
#define ZK_TAIL_CALL
#endif

// Runs handler H, then the next instruction while budget remains (and, in a nested run, its
// return point is not reached). cpu.pc and cpu.budget hold what the handler convention says while H
// runs; if H changed the budget (an exception, a host routine, STOP), the chain returns and
// ExecuteLoop carries on from the global state. Everything H calls is inlined into it, so
// that each opcode's threaded handler is one straight piece of code.
template <Handler H, bool Nested> [[gnu::flatten]] void threaded(uint16_t* next, unsigned raw, int budget)
{
    cpu.pc = next;
    cpu.budget = budget;
    cpu.code = __builtin_bswap16(static_cast<uint16_t>(raw));
    H();
    uint16_t* p = cpu.pc;
    if (chain_goes_on<Nested>(p, budget)) [[likely]] {
        unsigned next_raw = raw_opcode(p);
        ZK_TAIL_CALL return itable_of<Nested>()[next_raw](p + 1, next_raw, budget);
    }
}

// A threaded handler in its two versions, as a row of the decode table names them.
struct ThreadedPair {
    FastHandler main;
    FastHandler nested;
};

template <Handler H> inline constexpr ThreadedPair threaded_pair = {&threaded<H, false>, &threaded<H, true>};

// The function-table entry of the current opcode, then the next instruction: how host routines
// attached to line-A, line-F and TRAP opcodes are reached from the fast loop. It is the same
// threaded handler as every other, around a call through the table.
extern const ThreadedPair via_table_pair;
