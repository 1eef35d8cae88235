// Running the emulated processor.
#pragma once

#include <cstdint>

// Runs at most n + 1 instructions (fewer when an exception, interrupt, STOP or a host routine
// ends the chunk early). While the processor is stopped it only keeps time and looks for an
// interrupt.
void ExecuteChunk(int n);
void ExecuteLoop();

// The nested run that host code uses to call the emulated program: from the current state and
// budget (cpu.budget, with a pending exception taken first when extraFlag is set), runs the same
// fast and slow paths as ExecuteLoop until the program counter is back at `address` (24-bit)
// or the budget is used up. Interrupts that become due are taken inside the run.
void ExecuteUntil(uint32_t address);

// The longest stretch of a nested run executed in one go: a main-loop chunk.
constexpr int kSliceLength = 3001;
