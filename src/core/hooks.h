// What the interpreter needs from the machine around it.
//
// The 68000 and its bus know nothing of the QL: the I/O page's registers, the work due when
// the timer has set doPoll, and the register dump printed when tracing exceptions belong to
// the machine, which installs them here at start-up. Without them the I/O page reads as 0 and
// takes no writes, and a tick only clears doPoll, which is all a bare 68000 needs.
#pragma once

#include <cstdint>

struct CoreHooks {
    uint8_t (*read_io_byte)(uint32_t addr);
    uint16_t (*read_io_word)(uint32_t addr);
    void (*write_io_byte)(uint32_t addr, uint8_t d);
    void (*tick)();        // the timer has set doPoll: its work, which clears doPoll
    void (*diagnostic)();  // a dump of the processor state for the exception trace
};

// The one set of hooks of the one processor, a global because the bus's slow halves and the
// execution loop call through it from anywhere in the core.
extern CoreHooks core_hooks;
// How much is printed: 0 silent, above 0 the banner, above 1 notices, above 2 details. A
// global, as the setting it is: the command line sets it, every layer's messages test it.
extern int verbose;

// Puts the bare 68000's hooks back.
void reset_core_hooks();
