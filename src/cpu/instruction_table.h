// The instruction table and what a row of the decode table binds an opcode to.
#pragma once

#include <array>
#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/ea.h"

// What a row of the decode table names: one handler for all the opcodes it matches, or a set
// of handlers specialised per operand form, one of which is chosen for each opcode; each in a
// plain version for the function table and a threaded one for the fast loop (a row without a
// threaded version is run there through the function table).
struct Op {
    Handler fixed = nullptr;
    const ThreadedPair* fixed_threaded = nullptr;
    const Handler* forms = nullptr;
    const ThreadedPair* threaded_forms = nullptr;
    int (*select)(uint16_t) = nullptr;

    constexpr Op(Handler h, const ThreadedPair* t = nullptr) : fixed(h), fixed_threaded(t) {}  // NOLINT
    constexpr Op(const Handler* f, int (*s)(uint16_t)) : forms(f), select(s) {}
    constexpr Op(const Handler* f, const ThreadedPair* t, int (*s)(uint16_t))
        : forms(f), threaded_forms(t), select(s)
    {
    }

    Handler for_opcode(uint16_t op) const { return fixed ? fixed : forms[select(op)]; }
    ThreadedPair threaded_for_opcode(uint16_t op) const
    {
        if (fixed) return fixed_threaded ? *fixed_threaded : via_table_pair;
        return threaded_forms ? threaded_forms[select(op)] : via_table_pair;
    }
};

// A plain handler as a row, with its threaded version.
template <Handler H> inline constexpr Op fn = Op(H, &threaded_pair<H>);

constexpr int select_low_ea(uint16_t op) { return ea_form_low(op); }
constexpr int select_move_dest(uint16_t op) { return ea_form_move_dest(op); }
constexpr int select_move(uint16_t op) { return ea_form_low(op) * kEaForms + ea_form_move_dest(op); }

// The operand in the low six bits picks the handler.
constexpr Op on_ea(const FormSet<kEaForms>& f) { return Op(f.plain.data(), f.threaded.data(), select_low_ea); }
// MOVE's destination (bits 11-6) picks the handler.
constexpr Op on_move_dest(const FormSet<kEaForms>& f) { return Op(f.plain.data(), f.threaded.data(), select_move_dest); }
// Both of MOVE's operands pick the handler.
constexpr Op on_move(const FormSet<kEaForms * kEaForms>& f)
{
    return Op(f.plain.data(), f.threaded.data(), select_move);
}

// The function table: the handler of every opcode, as the nested run and host code call it.
// A global, set once by EmulatorTable, because every line-A, line-F and TRAP opcode of the
// fast loop calls through it.
extern Handler* handler_table;

// Makes `buffer` (65536 entries) the function table and fills it from the decode table.
void EmulatorTable(Handler* buffer);
