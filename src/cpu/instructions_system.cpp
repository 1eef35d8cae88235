// RESET and STOP: the privileged instructions that act on the machine rather than on data.
#include "cpu/exceptions.h"
#include "cpu/handlers.h"

// RESET pulses the reset line of the peripherals; none of the emulated devices needs it.
void reset()
{
    if (!cpu.supervisor) privilege_violation();
}

// STOP #imm: load SR and wait for an interrupt. The interrupt's frame holds the address after
// STOP, so its RTE continues there. Like the 68000, STOP stops even when the new SR leaves
// supervisor mode.
void stop()
{
    if (!cpu.supervisor) return privilege_violation();
    uint16_t sr = fetch_word();
    uint16_t* after = cpu.pc;
    PutSR(sr);
    // Loading SR may have let a pending interrupt in: then the processor is already running
    // its handler and never stops.
    if (cpu.exception || cpu.pc != after) return;
    cpu.stopped = 1;
    cpu.end_chunk();
    // A STOP that was itself traced takes its trace exception, which ends the stop; tracing
    // switched on by the new SR waits for the instruction after the stop.
    if (!cpu.doTrace) cpu.extraFlag = 0;
}
