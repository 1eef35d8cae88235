// ILLEGAL, unassigned opcodes, line A and line F.
//
// The 68000 takes these exceptions when it decodes the opcode, so the frame holds the address
// of the opcode itself. Line A and line F opcodes are also where host routines attach: a slot
// that holds a routine never reaches these handlers.
#include "cpu/exceptions.h"
#include "cpu/handlers.h"

void illegal() { illegal_instruction(); }

void code1010()
{
    --cpu.pc;
    cpu.raise_exception(10);
}

void code1111()
{
    --cpu.pc;
    cpu.raise_exception(11);
}
