// Threaded dispatch for the fast loop.
//
// The fast loop's table `itable` holds, for every opcode, a handler followed by the fetch and
// dispatch of the next instruction, so that each handler jumps straight to the next one: no
// return to a loop head, and one indirect jump per handler for the branch predictor to learn.
// The chain ends when the budget runs out and returns to ExecuteLoop, which runs the slow path.
// Where the compiler can be told to, the jump is a guaranteed tail call; elsewhere the chain
// is at most one chunk's budget deep.
#pragma once

#include "core/cpu.h"
#include "core/vm.h"

extern Handler itable[65536];

#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::musttail)
#define ZK_TAIL_CALL [[clang::musttail]]
#endif
#endif
#ifndef ZK_TAIL_CALL
#define ZK_TAIL_CALL
#endif

// Runs handler H, then the next instruction while budget remains.
template <Handler H> void threaded()
{
    H();
    if (--nInst >= 0) [[likely]] {
        uint16_t op = load_be16(reinterpret_cast<const uint8_t*>(pc));
        ++pc;
        code = op;
        ZK_TAIL_CALL return itable[op]();
    }
}

// The function-table entry of the current opcode, then the next instruction: how host routines
// attached to line-A, line-F and TRAP opcodes are reached from the fast loop.
void via_table();
