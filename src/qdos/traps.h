// Emulator traps and nested calls into QDOS.
//
// Inwards: TRAP #0 to #3 have host handlers that look at a few QDOS calls before the ROM does.
// Outwards: host routines use the operating system's services by running the interpreter
// nested inside their own call until control returns to the instruction where they were
// entered, or an instruction limit is used up.
#pragma once

#include <cstdint>

// Table handlers of TRAP #0..#3 (0x4E40..0x4E43); btrap3 sits in the TRAP #3 slot until the
// first byte fetch through trap #3 has been answered.
void trap0();
void trap1();
void trap2();
void trap3();
void btrap3();

// Nested calls. The caller sets the argument registers before and reads the results after.
// TRAP #t with D0 = key, run until the ROM's handler returns with RTE.
void QLtrap(int t, int32_t key, int n);
// The QDOS vectored routine whose address is the word at `addr` (vectors below 0x120).
void QLvector(uint32_t addr, int n);
// The routine at ea, run until it returns with RTS.
void QLsubr(uint32_t ea, int n);
// The engine: runs at most n instructions until the program counter is back at oldPC.
void QLchunk(uint32_t oldPC, int n);
void ZKExecuteLoop(uint32_t oldPC);

// System variables, read straight from emulated memory at their offset from qdos::kSysVars.
uint16_t sysvar_w(uint32_t offset);
uint32_t sysvar_l(uint32_t offset);
