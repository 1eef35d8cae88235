// Just enough of QDOS for the host drivers to be linked, opened, used and closed: trap #1
// with the heap allocation and driver linking keys, and the channel-block vectors MM.ALCHP
// (0xC0) and MM.RECHP (0xC2), all written in 68000 code and run by the real interpreter
// through the nested calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "harness.h"
#include "qdos/traps.h"

namespace fake_qdos {

// Variables of the fake system, at absolute short addresses.
constexpr uint32_t kHeap = 0x2000;      // next free heap address
constexpr uint32_t kLinked = 0x2004;    // A0 of the last MT.LIOD
constexpr uint32_t kLinks = 0x2008;     // number of MT.LIOD calls
constexpr uint32_t kFail = 0x200C;      // a QDOS error for MM.ALCHP to return, or 0
constexpr uint32_t kReleased = 0x2010;  // A0 of the last MM.RECHP
constexpr uint32_t kHeapStart = 0x40000;
// Where host code "is" while it calls into the fake system: nested runs end back here.
constexpr uint32_t kHostPC = 0x5000;

inline const char* kSource = R"(
        .org 0
trap1:  cmpi.b  #0x18,%d0           | MT.ALCHP
        bne.s   1f
        movea.l 0x2000.w,%a0
        add.l   %d1,0x2000.w
        moveq   #0,%d0
        rte
1:      cmpi.b  #0x20,%d0           | MT.LIOD
        bne.s   2f
        move.l  %a0,0x2004.w
        addq.l  #1,0x2008.w
2:      moveq   #0,%d0
        rte
        .org 0x100
alchp:  move.l  0x200C.w,%d0
        bne.s   3f
        movea.l 0x2000.w,%a0
        add.l   %d1,0x2000.w
3:      rts
        .org 0x200
rechp:  move.l  %a0,0x2010.w
        moveq   #0,%d0
        rts
)";

constexpr uint32_t kCode = 0x1000;

// Loads the fake system into a fresh test machine; false when no assembler is installed.
inline bool install(TestMachine& m)
{
    static const std::vector<uint16_t> words = assemble(kSource);
    if (words.empty()) return false;
    m.load(kCode, words);
    m.set_vector(33, kCode);
    poke_w(0xC0, kCode + 0x100);
    poke_w(0xC2, kCode + 0x200);
    poke_l(kHeap, kHeapStart);
    m.start(kHostPC, 0x8000);
    return true;
}

// Calls a driver entry as QDOS would (JSR), from the host's position.
inline void call_entry(uint32_t entry)
{
    cpu.pc = host_pc(kHostPC);
    QLsubr(entry, 1000000);
}

}  // namespace fake_qdos

#define REQUIRE_FAKE_QDOS(m)                                                                     \
    do {                                                                                         \
        if (!fake_qdos::install(m)) GTEST_SKIP() << "m68k-linux-gnu-as is needed for the fake QDOS"; \
    } while (0)
