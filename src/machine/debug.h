// Diagnostics of the emulated machine.
#pragma once

// Prints the registers, the status register and the code at the program counter.
void DbgInfo();
