// The 68000's decode table: the opcode bits, addressing modes and handler of every
// instruction form, one row each.
#pragma once

#include <span>

#include "cpu/decode_row.h"

std::span<const DecodeRow> decode_table();

// Hands every opcode to `sink` once, with the op the table binds it to (InvalidCode's where no
// row does). A table with a fault is reported and ends zk.
void decode_opcodes(const DecodeSink& sink);
