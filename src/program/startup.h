// Start-up and the run loop of the emulator.
#pragma once

// Builds the machine; fatal conditions end the process.
void init_machine();
// The run loop; never returns.
[[noreturn]] void QLRun();
