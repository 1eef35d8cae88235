// The tables of the threaded loop, the nested run's return point, and the threaded handler of
// the opcodes that are run through the function table (line A, line F, TRAP).
#include "cpu/dispatch.h"

#include "cpu/instruction_table.h"

FastHandler itable[65536];
FastHandler itable_nested[65536];
uint16_t* stop_at = nullptr;

// The function-table entry of the running opcode, as a handler: run threaded like any other.
static void table_entry() { handler_table[cpu.code](); }

const ThreadedPair via_table_pair = threaded_pair<&table_entry>;
