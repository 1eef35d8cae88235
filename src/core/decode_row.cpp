// Matching opcodes against the rows of a decode table, and binding each opcode to one row.
#include "core/decode_row.h"

#include <sysexits.h>

#include <bitset>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/Init.h"
#include "core/log.h"

namespace {

// The fixed bits of a pattern: which bits are fixed (`care`) and their values (`bits`).
struct FixedBits {
    uint16_t care = 0;
    uint16_t bits = 0;
};

// Reads a pattern; false unless it has exactly sixteen bits, each 0, 1 or a letter.
bool read_pattern(const char* pattern, FixedBits& fixed)
{
    int n = 0;
    for (const char* c = pattern; *c; ++c) {
        if (*c == ' ') continue;
        if (n == 16) return false;
        uint16_t bit = static_cast<uint16_t>(0x8000u >> n++);
        if (*c == '0' || *c == '1') {
            fixed.care |= bit;
            if (*c == '1') fixed.bits |= bit;
        } else if (!std::isalpha(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return n == 16;
}

// The value of the field of `letter` in the opcode: its bits in pattern order, highest first.
unsigned field_value(const char* pattern, char letter, uint16_t opcode)
{
    unsigned v = 0;
    int n = 0;
    for (const char* c = pattern; *c && n < 16; ++c) {
        if (*c == ' ') continue;
        if (*c == letter) v = v << 1 | ((opcode >> (15 - n)) & 1u);
        ++n;
    }
    return v;
}

bool has_field(const char* pattern, char letter)
{
    for (const char* c = pattern; *c; ++c)
        if (*c == letter) return true;
    return false;
}

std::string describe(const DecodeRow& row) { return std::string(row.name) + " \"" + row.pattern + "\""; }

std::string opcode_text(uint16_t opcode)
{
    char text[8];
    std::snprintf(text, sizeof text, "$%04X", opcode);
    return text;
}

// What is wrong with the row on its own, or an empty text.
std::string row_fault(const DecodeRow& row)
{
    FixedBits fixed;
    if (!row.op) return "decode table: row " + describe(row) + " names no handler";
    if (!read_pattern(row.pattern, fixed)) return "decode table: row " + describe(row) + " is not a pattern of 16 bits";
    if (row.left.field && !has_field(row.pattern, row.left.field))
        return "decode table: row " + describe(row) + " leaves out values of a field '" + row.left.field +
               "' it does not have";
    return {};
}

}  // namespace

bool row_binds(const DecodeRow& row, uint16_t opcode)
{
    FixedBits fixed;
    if (!read_pattern(row.pattern, fixed) || (opcode & fixed.care) != fixed.bits) return false;
    if (!((row.ea.forms >> ea_form_low(opcode)) & 1)) return false;
    if (!((row.dest.forms >> ea_form_move_dest(opcode)) & 1)) return false;
    if (row.left.field) {
        unsigned v = field_value(row.pattern, row.left.field, opcode);
        if (v < 32 && ((row.left.values >> v) & 1)) return false;
    }
    return true;
}

std::string bind_rows(std::span<const DecodeRow> rows, const Op& unbound, const DecodeSink& sink)
{
    for (const DecodeRow& row : rows) {
        std::string fault = row_fault(row);
        if (!fault.empty()) return fault;
    }
    std::bitset<65536> bound;
    for (size_t i = 0; i < rows.size(); ++i) {
        const DecodeRow& row = rows[i];
        FixedBits fixed;
        read_pattern(row.pattern, fixed);
        uint16_t free = static_cast<uint16_t>(~fixed.care);
        // Every subset of the free bits, counting down to the empty one.
        for (uint32_t sub = free;; sub = (sub - 1) & free) {
            uint16_t opcode = static_cast<uint16_t>(fixed.bits | sub);
            if (row_binds(row, opcode)) {
                if (bound[opcode]) {
                    size_t j = 0;
                    while (j < i && !row_binds(rows[j], opcode)) ++j;
                    return "decode table: rows " + describe(rows[j]) + " and " + describe(row) +
                           " both bind opcode " + opcode_text(opcode);
                }
                if (row.op->for_opcode(opcode) == unbound.for_opcode(opcode))
                    return "decode table: row " + describe(row) + " binds opcode " + opcode_text(opcode) +
                           " to a mode its handler does not take";
                bound[opcode] = true;
                sink(opcode, *row.op);
            }
            if (sub == 0) break;
        }
    }
    for (uint32_t opcode = 0; opcode < 65536; ++opcode)
        if (!bound[opcode]) sink(static_cast<uint16_t>(opcode), unbound);
    return {};
}

void bind_rows_or_exit(std::span<const DecodeRow> rows, const Op& unbound, const DecodeSink& sink)
{
    std::string fault = bind_rows(rows, unbound, sink);
    if (fault.empty()) return;
    log_message(kError, "%s", fault.c_str());
    std::exit(EX_SOFTWARE);
}
