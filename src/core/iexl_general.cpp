// The execution loop: runs chunks of instructions with a budget, and everything rare in its
// slow path.
#include "core/loop.h"

#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/handlers.h"
#include "core/table.h"
#include "core/vm.h"
#include "machine/signals.h"

Handler itable[65536];
int itable_valid = 0;

void via_table()
{
    table[code]();
    if (--nInst >= 0) [[likely]] {
        uint16_t op = load_be16(reinterpret_cast<const uint8_t*>(pc));
        ++pc;
        code = op;
        ZK_TAIL_CALL return itable[op]();
    }
}

// The same pattern list as the function table, threaded; line A, line F and every TRAP go
// through the function table, where host routines attach.
static void build_itable()
{
    SetInvalEntries(itable, threaded<&InvalidCode>);
    for (int op = 0; op < 8; ++op) itable[op] = threaded<&InvalidCode>;
    for (int op = 0xF000; op <= 0xFFFF; ++op) itable[op] = threaded<&InvalidCode>;
    apply_patterns(itable, true);
    SetTable(itable, "1010xxxxxxxxxxxx", Op(via_table, via_table), true);
    SetTable(itable, "1111xxxxxxxxxxxx", Op(via_table, via_table), true);
    SetTable(itable, "010011100100xxxx", Op(via_table, via_table), true);
    itable_valid = 1;
}

void ExecuteLoop()
{
    if (!itable_valid) build_itable();
    for (;;) {
        // The fast path: the threaded handlers run one after the other until the budget is
        // spent or cut; one decrement and one sign test of the budget per instruction.
        if (--nInst >= 0) {
            uint16_t op = load_be16(reinterpret_cast<const uint8_t*>(pc));
            ++pc;
            code = op;
            itable[op]();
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
