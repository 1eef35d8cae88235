// Signals, timers and diagnostics.
#include <cstdio>

#include "core/cpu.h"
#include "core/exceptions.h"
#include "core/vm.h"
#include "machine/debug.h"
#include "machine/signals.h"

void init_signals() {}
void init_timers() {}

// Acknowledges the poll request: with doPoll left set, the execution loop would call this again
// without a new tick.
void dosignal() { doPoll = 0; }

void DbgInfo()
{
    std::printf("PC=%06x SR=%04x\n", pc_address(), GetSR());
    // Pairs the registers by number, so the eighth and last line shows D7 beside A7.
    for (int i = 0; i < 8; ++i) std::printf("D%d=%08x A%d=%08x\n", i, dreg(i), i, areg(i));
}
