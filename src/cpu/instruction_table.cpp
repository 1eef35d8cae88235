// The function table, filled from the decode table.
#include "cpu/instruction_table.h"

#include "cpu/decode_table.h"

Handler* handler_table = nullptr;

void EmulatorTable(Handler* buffer)
{
    handler_table = buffer;
    decode_opcodes([buffer](uint16_t opcode, const Op& op, const DecodeRow*) { buffer[opcode] = op.for_opcode(opcode); });
}
