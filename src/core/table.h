// The instruction table and what a row of the pattern list puts into it.
#pragma once

#include <array>
#include <cstdint>

#include "core/cpu.h"
#include "core/ea.h"

// What a row of the pattern list names: one handler for all the opcodes it matches, or a set
// of handlers specialised per operand form, one of which is chosen for each opcode.
struct Op {
    Handler fixed = nullptr;
    const Handler* forms = nullptr;
    int (*select)(uint16_t) = nullptr;

    constexpr Op(Handler h) : fixed(h) {}  // NOLINT: a plain handler is an Op
    constexpr Op(const Handler* f, int (*s)(uint16_t)) : forms(f), select(s) {}

    Handler for_opcode(uint16_t op) const { return fixed ? fixed : forms[select(op)]; }
};

constexpr int select_low_ea(uint16_t op) { return ea_form_low(op); }
constexpr int select_move_dest(uint16_t op) { return ea_form_move_dest(op); }
constexpr int select_move(uint16_t op) { return ea_form_low(op) * kEaForms + ea_form_move_dest(op); }

// The operand in the low six bits picks the handler.
constexpr Op on_ea(const std::array<Handler, kEaForms>& f) { return Op(f.data(), select_low_ea); }
// MOVE's destination (bits 11-6) picks the handler.
constexpr Op on_move_dest(const std::array<Handler, kEaForms>& f) { return Op(f.data(), select_move_dest); }
// Both of MOVE's operands pick the handler.
constexpr Op on_move(const std::array<Handler, kEaForms * kEaForms>& f) { return Op(f.data(), select_move); }

extern Handler* table;

void SetTable(Handler* tab, const char* pattern, const Op& op);
void SetInvalEntries(Handler* tab, Handler h);
void EmulatorTable(Handler* buffer);
