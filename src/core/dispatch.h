// Threaded dispatch for the fast loop.
//
// The fast loop's table `itable` holds, for every opcode, a handler followed by the fetch and
// dispatch of the next instruction, so that each handler jumps straight to the next one: no
// return to a loop head, and one indirect jump per handler for the branch predictor to learn.
// The chain ends when the budget runs out and returns to ExecuteLoop, which runs the slow path.
// Where the compiler can be told to, the jump is a guaranteed tail call; elsewhere the chain
// is at most one chunk's budget deep.
#pragma once

#include <cstring>

#include "core/cpu.h"
#include "core/vm.h"

// A handler of the fast loop's table: it receives the address after its opcode word, the
// budget that remains after it and the opcode word as it lies in host memory, all in registers,
// and passes them on to the next handler.
using FastHandler = void (*)(uint16_t* next, int left, unsigned raw);

// Indexed by the opcode word loaded in host byte order, so that dispatch is one load and one
// jump; the handler swaps the opcode into `code` off the path to the next jump.
extern FastHandler itable[65536];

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

// Runs handler H, then the next instruction while budget remains. pc and nInst hold what the
// handler convention says while H runs; if H changes the budget (an exception or a host routine
// cut it, STOP ended the chunk), the chain returns and ExecuteLoop carries on from the global
// state. Everything H calls is inlined into it, so that each opcode's threaded handler is one
// straight piece of code in which pc and the budget can stay in registers.
template <Handler H> [[gnu::flatten]] void threaded(uint16_t* next, int left, unsigned raw)
{
    pc = next;
    nInst = left;
    code = __builtin_bswap16(static_cast<uint16_t>(raw));
    H();
    if (nInst == left && left > 0) [[likely]] {
        uint16_t* p = pc;
        unsigned next_raw = raw_opcode(p);
        ZK_TAIL_CALL return itable[next_raw](p + 1, left - 1, next_raw);
    }
}

// The function-table entry of the current opcode, then the next instruction: how host routines
// attached to line-A, line-F and TRAP opcodes are reached from the fast loop.
void via_table(uint16_t* next, int left, unsigned raw);
