/*
 * Defines and resets the processor state and poll flag.
 */
#include "cpu/cpu.h"

Cpu cpu;
volatile int doPoll;

void Cpu::reset()
{
    *this = Cpu{};
    // Must follow the assignment, which zeroes it.
    supervisor = 1;
    iMask = 7;
    set_nz_flags(false, false);
    doPoll = 0;
}
