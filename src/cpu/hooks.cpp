/*
 * Supplies the default hooks, constant-initialised from a constexpr table, so the core has
 * callable hooks before, or without, a machine installing its own.
 */
#include "cpu/hooks.h"

#include "cpu/cpu.h"

namespace {
uint8_t no_io_byte(uint32_t) { return 0; }
uint16_t no_io_word(uint32_t) { return 0; }
void no_io_write(uint32_t, uint8_t) {}
void plain_tick() { doPoll = 0; }
void no_trace(int) {}
constexpr CoreHooks kBare68000 = {no_io_byte, no_io_word, no_io_write, plain_tick, no_trace};
}  // namespace

CoreHooks core_hooks = kBare68000;

void reset_core_hooks() { core_hooks = kBare68000; }
