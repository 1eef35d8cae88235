// Matching opcodes against the rows of a decode table, and binding each opcode to one row.
#include "cpu/decode_row.h"

#include <sysexits.h>

#include <bitset>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu/instruction_table.h"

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

// A row read once: its fixed bits and the opcode bits of the field whose values it leaves out.
struct ReadRow {
    bool ok = false;
    FixedBits fixed;
    uint16_t left_bits = 0;
};

ReadRow read_row(const DecodeRow& row)
{
    ReadRow r;
    r.ok = read_pattern(row.pattern, r.fixed);
    int n = 0;
    for (const char* c = row.pattern; *c && n < 16; ++c) {
        if (*c == ' ') continue;
        if (row.left.field && *c == row.left.field) r.left_bits |= static_cast<uint16_t>(0x8000u >> n);
        ++n;
    }
    return r;
}

// The value of a field in the opcode: its bits, highest first.
unsigned field_value(uint16_t field_bits, uint16_t opcode)
{
    unsigned v = 0;
    for (int b = 15; b >= 0; --b)
        if ((field_bits >> b) & 1) v = v << 1 | ((opcode >> b) & 1u);
    return v;
}

bool binds(const DecodeRow& row, const ReadRow& r, uint16_t opcode)
{
    if (!r.ok || (opcode & r.fixed.care) != r.fixed.bits) return false;
    if (!((row.ea.forms >> ea_form_low(opcode)) & 1)) return false;
    if (!((row.dest.forms >> ea_form_move_dest(opcode)) & 1)) return false;
    if (r.left_bits) {
        unsigned v = field_value(r.left_bits, opcode);
        if (v < 32 && ((row.left.values >> v) & 1)) return false;
    }
    return true;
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
    if (row.left.field && !read_row(row).left_bits)
        return "decode table: row " + describe(row) + " leaves out values of a field '" + row.left.field +
               "' it does not have";
    return {};
}

}  // namespace

std::string bind_rows(std::span<const DecodeRow> rows, const Op& unbound, const DecodeSink& sink)
{
    for (const DecodeRow& row : rows) {
        std::string fault = row_fault(row);
        if (!fault.empty()) return fault;
    }
    std::vector<ReadRow> read(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) read[i] = read_row(rows[i]);
    std::bitset<65536> bound;
    for (size_t i = 0; i < rows.size(); ++i) {
        const DecodeRow& row = rows[i];
        const FixedBits& fixed = read[i].fixed;
        uint16_t free = static_cast<uint16_t>(~fixed.care);
        // Every subset of the free bits, counting down to the empty one.
        for (uint32_t sub = free;; sub = (sub - 1) & free) {
            uint16_t opcode = static_cast<uint16_t>(fixed.bits | sub);
            if (binds(row, read[i], opcode)) {
                if (bound[opcode]) {
                    size_t j = 0;
                    while (j < i && !binds(rows[j], read[j], opcode)) ++j;
                    return "decode table: rows " + describe(rows[j]) + " and " + describe(row) +
                           " both bind opcode " + opcode_text(opcode);
                }
                if (row.op->for_opcode(opcode) == unbound.for_opcode(opcode))
                    return "decode table: row " + describe(row) + " binds opcode " + opcode_text(opcode) +
                           " to a mode its handler does not take";
                bound[opcode] = true;
                sink(opcode, *row.op, &row);
            }
            if (sub == 0) break;
        }
    }
    for (uint32_t opcode = 0; opcode < 65536; ++opcode)
        if (!bound[opcode]) sink(static_cast<uint16_t>(opcode), unbound, nullptr);
    return {};
}

void bind_rows_or_exit(std::span<const DecodeRow> rows, const Op& unbound, const DecodeSink& sink)
{
    std::string fault = bind_rows(rows, unbound, sink);
    if (fault.empty()) return;
    // The 68000 sits below the host's logging; a broken table is an error, which zk prints at
    // every verbosity, in the form of its other messages.
    std::fprintf(stderr, "zk: %s\n", fault.c_str());
    std::exit(EX_SOFTWARE);
}
