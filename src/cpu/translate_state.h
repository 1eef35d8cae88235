// The processor state as translated code reaches it: every register, flag, the program counter,
// the image, the page map and the map of code under translations at a fixed distance from one base address (the register file),
// which generated code keeps in a host register. Nothing else in the translator names the
// processor's variables, so that a change to where they live is a change here alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "cpu/code_map.h"

namespace tstate {

inline uint8_t* base() { return reinterpret_cast<uint8_t*>(cpu.reg); }

inline std::ptrdiff_t distance(const void* p) { return static_cast<const uint8_t*>(p) - base(); }

// Offsets from base() of the state the generated code reads and writes.
inline int32_t reg_off(int n) { return n * 4; }  // D0-D7 are 0-7, A0-A7 are 8-15
inline int32_t cvx_off() { return static_cast<int32_t>(distance(&cpu.cvx)); }
inline int32_t nz_off() { return static_cast<int32_t>(distance(&cpu.nz_result)); }
inline int32_t pc_off() { return static_cast<int32_t>(distance(&cpu.pc)); }
inline int32_t image_off() { return static_cast<int32_t>(distance(bus.image)); }
inline int32_t page_map_off() { return static_cast<int32_t>(distance(bus.page_map)); }
inline int32_t code_map_off() { return static_cast<int32_t>(distance(translate::code_map)); }

// Whether every piece of state lies within a 32-bit displacement of the base, as the generated
// addressing needs (the image, the page map and the map of code under translations are reached
// with an index on top).
inline bool reachable()
{
    constexpr std::ptrdiff_t kLimit = 0x7F000000;
    auto near = [](const void* p, std::size_t len) {
        std::ptrdiff_t d = distance(p);
        return d > -kLimit && d + static_cast<std::ptrdiff_t>(len) < kLimit;
    };
    return near(&cpu.cvx, sizeof cpu.cvx) && near(&cpu.nz_result, sizeof cpu.nz_result) && near(&cpu.pc, sizeof cpu.pc) &&
           near(bus.image, kSpaceSize + kImageMargin) && near(bus.page_map, (kSpaceSize >> kPageShift) * sizeof(int)) &&
           near(translate::code_map, sizeof translate::code_map);
}

// The two stores of the flags that the interpreter reads back: C and V as one 16-bit word, and
// C, V, X with the spare byte as one 32-bit word.
constexpr int kCvBytes = 2;
constexpr int kCvxBytes = 4;

}  // namespace tstate
