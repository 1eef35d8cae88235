// The sixteen condition tests of Bcc, DBcc and Scc, indexed by bits 11-8 of the opcode.
//
// Each test is written once, as cond<C>(); the handlers of the common conditions are
// instantiated per condition so that the test is compiled into them, and ConditionTrue holds
// the same tests as functions for the handlers that look the condition up at run time.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "cpu/cpu.h"
#include "cpu/instruction_table.h"

enum Condition : int {
    kCondT = 0,
    kCondF = 1,
    kCondHI = 2,
    kCondLS = 3,
    kCondCC = 4,
    kCondCS = 5,
    kCondNE = 6,
    kCondEQ = 7,
    kCondVC = 8,
    kCondVS = 9,
    kCondPL = 10,
    kCondMI = 11,
    kCondGE = 12,
    kCondLT = 13,
    kCondGT = 14,
    kCondLE = 15,
};

template <int C> inline bool cond()
{
    // A flag byte counts as set when it is non-zero.
    const bool c = cpu.cvx.carry, z = cpu.zero_flag(), n = cpu.negative_flag(), v = cpu.cvx.overflow;
    if constexpr (C == kCondT) return true;
    else if constexpr (C == kCondF) return false;
    else if constexpr (C == kCondHI) return !c && !z;
    else if constexpr (C == kCondLS) return c || z;
    else if constexpr (C == kCondCC) return !c;
    else if constexpr (C == kCondCS) return c;
    else if constexpr (C == kCondNE) return !z;
    else if constexpr (C == kCondEQ) return z;
    else if constexpr (C == kCondVC) return !v;
    else if constexpr (C == kCondVS) return v;
    else if constexpr (C == kCondPL) return !n;
    else if constexpr (C == kCondMI) return n;
    else if constexpr (C == kCondGE) return n == v;
    else if constexpr (C == kCondLT) return n != v;
    else if constexpr (C == kCondGT) return !z && n == v;
    else return z || n != v;
}

int CondT();
int CondF();
int CondHI();
int CondLS();
int CondCC();
int CondCS();
int CondNE();
int CondEQ();
int CondVC();
int CondVS();
int CondPL();
int CondMI();
int CondGE();
int CondLT();
int CondGT();
int CondLE();

extern int (*const ConditionTrue[16])();

// The condition field of a Bcc, DBcc or Scc opcode.
constexpr int cond_field(uint16_t op) { return (op >> 8) & 15; }

// A family written over the condition: `template <int C> static void run()`, one handler per
// condition, chosen per opcode from bits 11-8.
template <class Family, int... C> constexpr FormSet<16> make_conds(std::integer_sequence<int, C...>)
{
    return {{&Family::template run<C>...}, {threaded_pair<&Family::template run<C>>...}};
}

template <class Family>
inline constexpr FormSet<16> conds = make_conds<Family>(std::make_integer_sequence<int, 16>{});

constexpr Op on_cond(const FormSet<16>& f) { return Op(f.plain.data(), f.threaded.data(), cond_field); }
