// What the interpreter needs from the machine around it.
//
// The 68000 and its bus know nothing of the QL: the I/O page's registers, the work due when
// the timer has set doPoll, and what is printed when tracing exceptions belong to
// the machine, which installs them here at start-up. Without them the I/O page reads as 0 and
// takes no writes, and a tick only clears doPoll, which is all a bare 68000 needs.
// They are a plain struct of function pointers, not a list of registrations like the
// machine's: every access to the I/O page and every tick goes through them, and there one
// indirect call through a fixed address is all the bus can afford. The machine installs them
// once; the layers above reach the machine through its registry, never through these.
#pragma once

#include <cstdint>

struct CoreHooks {
    uint8_t (*read_io_byte)(uint32_t addr);
    uint16_t (*read_io_word)(uint32_t addr);
    void (*write_io_byte)(uint32_t addr, uint8_t d);
    void (*tick)();        // the timer has set doPoll: its work, which clears doPoll
    // The exception trace (option -t): an exception about to be taken, or
    // kReturnFromException for an RTE; the machine says which and dumps the registers.
    void (*trace_exception)(int vector);
};
inline constexpr int kReturnFromException = -1;

// The one set of hooks of the one processor, a global because the bus's slow halves and the
// execution loop call through it from anywhere in the core.
extern CoreHooks core_hooks;

// Puts the bare 68000's hooks back.
void reset_core_hooks();
