// The execution loop: runs chunks of instructions with a budget, and everything rare in its
// slow path.
#include "cpu/execute.h"

#include "cpu/decode_table.h"
#include "cpu/dispatch.h"
#include "cpu/engine.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "cpu/hooks.h"
#include "cpu/translate_loop.h"

static int itable_valid = 0;

// The image margin past the 16 MB space is zero, and a zero word is the opcode of ORI.B #d8,D0:
// its handler is where code that ran straight off the top of the space arrives. There it
// carries on at the bottom, as the 24-bit address bus does, and everywhere else the opcode is
// the ORI it stands for.
static ThreadedPair zero_word_handler;

template <bool Nested> static void zero_word_or_wrap(uint16_t* next, unsigned raw, int budget)
{
    if (reinterpret_cast<uint8_t*>(next - 1) >= mem() + kSpaceSize) [[unlikely]] {
        uint16_t* p = host_pc(static_cast<uint32_t>(reinterpret_cast<uint8_t*>(next - 1) - mem()));
        cpu.pc = p;
        cpu.budget = budget;
        if (Nested && p == stop_at) return;
        unsigned wrapped = raw_opcode(p);
        ZK_TAIL_CALL return itable_of<Nested>()[wrapped](p + 1, wrapped, budget);
    }
    if constexpr (Nested) {
        ZK_TAIL_CALL return zero_word_handler.nested(next, raw, budget);
    } else {
        ZK_TAIL_CALL return zero_word_handler.main(next, raw, budget);
    }
}

// The decode table's threaded handlers, stored under each opcode's host-order index, in the
// main loop's table and in that of nested runs. Line A, line F and every TRAP run through the
// function table, where host routines attach.
static void build_itable()
{
    decode_opcodes([](uint16_t opcode, const Op& op, const DecodeRow*) {
        ThreadedPair pair = op.threaded_for_opcode(opcode);
        if (opcode == 0) {
            zero_word_handler = pair;
            pair = {&zero_word_or_wrap<false>, &zero_word_or_wrap<true>};
        }
        unsigned char bytes[2] = {static_cast<unsigned char>(opcode >> 8), static_cast<unsigned char>(opcode)};
        unsigned raw = raw_opcode(reinterpret_cast<const uint16_t*>(bytes));
        itable[raw] = pair.main;
        itable_nested[raw] = pair.nested;
    });
    itable_valid = 1;
}

// The fast path: the threaded handlers run one after the other, one decrement and one sign
// test of the budget each, until the budget is spent, something cuts it, or a nested run is
// back at its return point.
template <bool Nested> static void run_fast()
{
    while (--cpu.budget >= 0) {
        uint16_t* p = cpu.pc;
        if (Nested && p == stop_at) return;
        unsigned raw = raw_opcode(p);
        itable_of<Nested>()[raw](p + 1, raw, cpu.budget);
    }
}

// The slow path, the same for the main loop and a nested run: timer housekeeping, then the
// exception, interrupt or trace that cut the budget. True when the fast path is to go on.
static bool slow_path(bool nested)
{
    if (doPoll) core_hooks.tick();
    if (!cpu.extraFlag) return false;
    cpu.budget = cpu.saved_budget;
    ExceptionProcessing();
    if (nested && cpu.budget <= 0 && cpu.extraFlag && cpu.saved_budget > 0) {
        // An interrupt that became due while an exception was taken (the frame interrupt
        // arriving during a trap, say) cut the budget so that it is looked at at the next
        // boundary. The main loop simply ends its chunk there; a nested run must not end
        // before its routine has returned, so it takes the interrupt now if the mask allows,
        // and otherwise runs on until the mask is lowered.
        cpu.budget = cpu.saved_budget;
        cpu.extraFlag = 0;
        ProcessInterrupts();
    }
    return cpu.budget > 0;
}

// Code that ran straight off the top of the 16 MB space carries on at the bottom; the image
// margin holds it until the next chunk or slice starts.
static void wrap_pc()
{
    uint32_t where = pc_address();
    if (where >= kSpaceSize) cpu.pc = host_pc(where);
}

void ExecuteLoop()
{
    if (!itable_valid) build_itable();
    do {
        if (cpu_engine == Engine::translate) run_translated();
        else run_fast<false>();
    } while (slow_path(false));
}

void ExecuteUntil(uint32_t address)
{
    if (!itable_valid) build_itable();
    uint16_t* outer_stop = stop_at;
    stop_at = host_pc(address);
    for (;;) {
        // A nested run may be given far more than a chunk: it runs in slices of at most a
        // chunk, so that the threaded chain stays as short as in the main loop and the program
        // counter is wrapped within the image margin. What is beyond the slice is held back
        // and added to the budget again when the slice ends or is cut.
        wrap_pc();
        int reserve = 0;
        if (cpu.budget > kSliceLength) {
            reserve = cpu.budget - kSliceLength;
            cpu.budget = kSliceLength;
        }
        run_fast<true>();
        // Back at the return point; a cut budget is dealt with first, as the exception it
        // stands for (the trap that starts a nested call, say) comes before any instruction.
        if (cpu.pc == stop_at && !cpu.extraFlag) break;
        if (cpu.extraFlag && !cpu.stopped) {
            cpu.saved_budget += reserve;
        } else if (reserve > 0 && !cpu.stopped) {
            cpu.budget = reserve;
            continue;
        }
        if (!slow_path(true)) break;
    }
    stop_at = outer_stop;
}

void ExecuteChunk(int n)
{
    uint32_t where = pc_address();
    if (where & 1) return;  // halted after an address error with an odd vector
    // A program that ran off the top of the space carries on at the bottom.
    if (where >= kSpaceSize) cpu.pc = host_pc(where);

    cpu.extraFlag = 0;
    ProcessInterrupts();
    if (cpu.stopped) {
        // A stopped processor still keeps time, so that the frame interrupt can end the STOP.
        if (doPoll) {
            core_hooks.tick();
            ProcessInterrupts();
        }
        if (cpu.stopped) return;
    }
    cpu.exception = 0;
    cpu.extraFlag = (cpu.trace || cpu.doTrace || cpu.pendingInterrupt == 7 || cpu.pendingInterrupt > cpu.iMask) ? 1 : 0;
    cpu.budget = n + 1;
    if (cpu.extraFlag) {
        cpu.saved_budget = n + 1;
        cpu.budget = 0;
    }
    ExecuteLoop();
}
