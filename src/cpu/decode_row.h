// A row of the decode table and the building of a table from rows.
//
// A row names an instruction form by its opcode bits: a pattern of sixteen characters, one per
// bit from bit 15 down (spaces between them are for the eye), where 0 and 1 are fixed bits and
// every letter is a free bit that belongs to the field of that letter. A row may narrow what
// its pattern covers: to the effective-address modes it takes, in the low six bits and, for
// MOVE, in MOVE's destination field; and by values of one field that it leaves to other rows.
// What is left is the set of opcodes the row binds. No two rows of a table may bind the same
// opcode, so that each opcode's handler is found in exactly one row.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "cpu/ea.h"

struct Op;

// A set of effective-address forms (EaForm), as a row takes them.
struct Modes {
    uint32_t forms;
    constexpr Modes operator|(Modes o) const { return {forms | o.forms}; }
    constexpr Modes operator-(Modes o) const { return {forms & ~o.forms}; }
};

// Every form, kBadForm included: a row that does not narrow the field.
inline constexpr Modes kEveryMode{(1u << kEaForms) - 1};

// Values of the field of one letter that a row leaves to other rows (values 0 to 31).
struct Except {
    char field = 0;
    uint32_t values = 0;  // bit v set: the value v is left out
};

constexpr Except except(char field, std::initializer_list<unsigned> values)
{
    Except e{field, 0};
    for (unsigned v : values)
        if (v < 32) e.values |= 1u << v;
    return e;
}

struct DecodeRow {
    const char* name;     // the instruction as the assembler writes it, for messages
    const char* pattern;  // sixteen bits, spaced as the writer likes
    const Op* op;
    Modes ea = kEveryMode;    // forms taken in bits 5-0 (mode, register)
    Modes dest = kEveryMode;  // forms taken in MOVE's destination, bits 11-6 (register, mode)
    Except left{};

    constexpr DecodeRow(const char* n, const char* p, const Op& o) : name(n), pattern(p), op(&o) {}
    constexpr DecodeRow(const char* n, const char* p, Modes m, const Op& o) : name(n), pattern(p), op(&o), ea(m) {}
    constexpr DecodeRow(const char* n, const char* p, Modes src, Modes dst, const Op& o)
        : name(n), pattern(p), op(&o), ea(src), dest(dst)
    {
    }
    constexpr DecodeRow(const char* n, const char* p, Except e, const Op& o)
        : name(n), pattern(p), op(&o), left(e)
    {
    }
    constexpr DecodeRow(const char* n, const char* p, Modes m, Except e, const Op& o)
        : name(n), pattern(p), op(&o), ea(m), left(e)
    {
    }
};

// Receives an opcode with its op and the row that binds it (null for an opcode no row binds).
using DecodeSink = std::function<void(uint16_t opcode, const Op& op, const DecodeRow* row)>;

// Hands every one of the 65536 opcodes to `sink` once: with the op of the row that binds it,
// or with `unbound` where no row does. Returns an empty text, or what is wrong with the rows
// (the sink has then seen only part of the opcodes): a malformed pattern or field, an opcode
// that two rows bind (both are named), or an opcode bound to a form its row's handlers leave
// out (the row claims a mode its handler does not take).
std::string bind_rows(std::span<const DecodeRow> rows, const Op& unbound, const DecodeSink& sink);

// The same for the table zk runs with: a fault in it is reported and zk ends, as it cannot
// execute a program whose instructions it does not know one way.
void bind_rows_or_exit(std::span<const DecodeRow> rows, const Op& unbound, const DecodeSink& sink);
