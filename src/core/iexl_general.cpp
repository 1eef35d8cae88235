// The execution loop: runs chunks of instructions with a budget, and everything rare in its
// slow path.
#include "core/iexl_general.h"

#include "core/dispatch.h"
#include "core/general.h"
#include "core/handlers.h"
#include "core/Init.h"
#include "core/vm.h"
#include "core/hooks.h"

FastHandler itable[65536];
int itable_valid = 0;

void via_table(uint16_t* next, int left, unsigned raw)
{
    pc = next;
    nInst = left;
    code = __builtin_bswap16(static_cast<uint16_t>(raw));
    table[code]();
    if (nInst == left && left > 0) [[likely]] {
        uint16_t* p = pc;
        unsigned next_raw = raw_opcode(p);
        ZK_TAIL_CALL return itable[next_raw](p + 1, left - 1, next_raw);
    }
}

// The same pattern list as the function table, threaded; line A, line F and every TRAP go
// through the function table, where host routines attach. Built by opcode, then stored under
// each opcode's host-order index.
static void build_itable()
{
    static FastHandler by_opcode[65536];
    for (auto& entry : by_opcode) entry = threaded<&InvalidCode>;
    apply_patterns(by_opcode);
    const Op through_table(InvalidCode, via_table);
    SetTable(by_opcode, "1010xxxxxxxxxxxx", through_table);
    SetTable(by_opcode, "1111xxxxxxxxxxxx", through_table);
    SetTable(by_opcode, "010011100100xxxx", through_table);
    for (unsigned op = 0; op < 65536; ++op) {
        uint16_t word = static_cast<uint16_t>(op);
        unsigned char bytes[2] = {static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
        itable[raw_opcode(reinterpret_cast<const uint16_t*>(bytes))] = by_opcode[op];
    }
    itable_valid = 1;
}

void ExecuteLoop()
{
    if (!itable_valid) build_itable();
    for (;;) {
        // The fast path: the threaded handlers run one after the other, one decrement and one
        // sign test of the budget each, until the budget is spent or something changes it.
        while (--nInst >= 0) {
            uint16_t* p = pc;
            unsigned raw = raw_opcode(p);
            itable[raw](p + 1, nInst, raw);
        }
        if (doPoll) core_hooks.tick();
        if (!extraFlag) return;
        nInst = nInst2;
        ExceptionProcessing();
        if (nInst <= 0) return;
    }
}

void ExecuteChunk(int n)
{
    uint32_t where = pc_address();
    if (where & 1) return;  // halted after an address error with an odd vector
    // A program that ran off the top of the space carries on at the bottom.
    if (where >= kSpaceSize) pc = host_pc(where);

    extraFlag = 0;
    ProcessInterrupts();
    if (stopped) {
        // A stopped processor still keeps time, so that the frame interrupt can end the STOP.
        if (doPoll) {
            core_hooks.tick();
            ProcessInterrupts();
        }
        if (stopped) return;
    }
    exception = 0;
    extraFlag = (trace || doTrace || pendingInterrupt == 7 || pendingInterrupt > iMask) ? 1 : 0;
    nInst = n + 1;
    if (extraFlag) {
        nInst2 = n + 1;
        nInst = 0;
    }
    ExecuteLoop();
}
