// Diagnostics of the emulated machine.
#pragma once

#include <cstdint>

// Prints the program counter, the opcode, the stack pointers and all registers.
void DbgInfo();
// The exception trace: which exception is taken (or that an RTE returns), then the registers.
void trace_exception(int vector);
// Writes the first megabyte of the emulated address space to "qlcore".
void CoreDump();

// Accesses to unemulated hardware registers are reported here; the delivered build prints
// nothing, a diagnostic build can make these the one place where such accesses show.
void debug(const char* text);
void debug2(const char* text, uint32_t value);
void debugIPC(const char* text, uint32_t value);
