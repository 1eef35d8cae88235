// Running the emulated processor.
#pragma once

// Runs at most n + 1 instructions (fewer when an exception, interrupt, STOP or a host routine
// ends the chunk early). While the processor is stopped it only keeps time and looks for an
// interrupt.
void ExecuteChunk(int n);
void ExecuteLoop();
