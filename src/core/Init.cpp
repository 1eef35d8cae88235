// Building the instruction table from the pattern list.
#include <cstdlib>

#include "core/handlers.h"

Handler* handler_table = nullptr;

// Calls `store` for every opcode that matches the pattern.
template <class Store> static void for_each_match(const char* pattern, Store store)
{
    uint32_t fixed = 0, free = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t bit = 0x8000u >> i;
        if (pattern[i] == '1') fixed |= bit;
        else if (pattern[i] == 'x') free |= bit;
    }
    // Every subset of the free bits, counting down to the empty one.
    for (uint32_t sub = free;; sub = (sub - 1) & free) {
        store(static_cast<uint16_t>(fixed | sub));
        if (sub == 0) break;
    }
}

void SetTable(Handler* tab, const char* pattern, const Op& op)
{
    for_each_match(pattern, [&](uint16_t opcode) { tab[opcode] = op.for_opcode(opcode); });
}

void SetTable(ThreadedPair* tab, const char* pattern, const Op& op)
{
    for_each_match(pattern, [&](uint16_t opcode) { tab[opcode] = op.threaded_for_opcode(opcode); });
}

void SetInvalEntries(Handler* tab, Handler h)
{
    for (int i = 0x0008; i <= 0xEFFF; ++i) tab[i] = h;
}

void EmulatorTable(Handler* buffer)
{
    handler_table = buffer;
    SetInvalEntries(handler_table, InvalidCode);
    apply_patterns(handler_table);
}
