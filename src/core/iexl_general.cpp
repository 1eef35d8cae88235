// The execution loop: runs chunks of instructions with a budget, and everything rare in its
// slow path.
#include "core/loop.h"

#include "core/exceptions.h"
#include "core/table.h"
#include "core/vm.h"
#include "machine/signals.h"

void ExecuteLoop()
{
    for (;;) {
        // The fast path: one decrement and one sign test of the budget per instruction.
        while (--nInst >= 0) {
            code = load_be16(reinterpret_cast<const uint8_t*>(pc));
            ++pc;
            table[code]();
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
