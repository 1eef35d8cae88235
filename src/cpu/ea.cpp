// The state of the read-modify-write path between an operand's read and its write-back, and
// the handler of the forms an instruction does not allow.
#include "cpu/ea.h"

#include "cpu/exceptions.h"

namespace cpu {
uint8_t* dest = nullptr;
int32_t dummy = 0;
}  // namespace cpu

int isreg = 0;
uint8_t mea_acc = 0;
int32_t lastAddr = 0;

// The handler of opcodes that name an addressing form their instruction does not allow, and
// of the table's unassigned entries: the illegal-instruction exception.
void InvalidCode() { illegal_instruction(); }
