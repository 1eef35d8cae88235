// The execution loop: runs chunks of instructions with a budget, and everything rare in its
// slow path.
#include "core/loop.h"

#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/handlers.h"
#include "core/table.h"
#include "core/vm.h"
#include "machine/signals.h"

FastHandler itable[65536];
int itable_valid = 0;

void via_table(uint16_t* next, int left, uint16_t op)
{
    pc = next;
    nInst = left;
    code = op;
    table[op]();
    if (nInst == left && left > 0) [[likely]] {
        uint16_t* p = pc;
        uint16_t next_op = load_be16(reinterpret_cast<const uint8_t*>(p));
        ZK_TAIL_CALL return itable[next_op](p + 1, left - 1, next_op);
    }
}

// The same pattern list as the function table, threaded; line A, line F and every TRAP go
// through the function table, where host routines attach.
static void build_itable()
{
    for (auto& entry : itable) entry = threaded<&InvalidCode>;
    apply_patterns(itable);
    const Op through_table(InvalidCode, via_table);
    SetTable(itable, "1010xxxxxxxxxxxx", through_table);
    SetTable(itable, "1111xxxxxxxxxxxx", through_table);
    SetTable(itable, "010011100100xxxx", through_table);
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
            uint16_t op = load_be16(reinterpret_cast<const uint8_t*>(p));
            itable[op](p + 1, nInst, op);
        }
        if (doPoll) dosignal();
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
            dosignal();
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
