// The state of the read-modify-write path between an operand's read and its write-back, and
// the handler of the forms an instruction does not allow.
#include "cpu/ea.h"

#include "cpu/exceptions.h"

WriteBack write_back = {nullptr, 0, 0, 0};

// The handler of opcodes that name an addressing form their instruction does not allow, and
// of the table's unassigned entries: the illegal-instruction exception.
void InvalidCode() { illegal_instruction(); }
