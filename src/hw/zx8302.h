// The QL's I/O page at 0x18000 (ZX8301 and ZX8302).
#pragma once

#include <cstdint>

#include "host/tasks.h"

// The state of the peripheral chip ZX8302, with the one register of the display controller
// ZX8301 that the emulation keeps (both sit in the I/O page).
struct Zx8302 {
    uint8_t int_control = 0;   // interrupt control register 0x18021; bit 3 arms the frame interrupt
    uint8_t int_status = 0;    // interrupt status as read at 0x18021; cleared by every read
    int display_mode = 4;      // ZX8301: 4 (512 pixels, 4 colours) or 8 (256 pixels, 8 colours)
    int64_t clock_ahead = 0;   // seconds the real-time clock runs ahead of the host clock
    int64_t utc_offset = 0;    // the host's local offset from UTC in seconds, fixed at start-up
};

// The machine's one peripheral chip. A global because the bus reaches it from the CPU's
// memory accesses and the timer's frame interrupt, neither of which carries a machine.
extern Zx8302 zx8302;

uint8_t ReadHWByte(uint32_t addr);
uint16_t ReadHWWord(uint32_t addr);
void WriteHWByte(uint32_t addr, uint8_t d);
void WriteHWWord(uint32_t addr, uint16_t d);
uint32_t ReadRTClock(uint32_t addr);

void SetDisplay(uint8_t d, int flag);
// Once per 20 ms tick: raises the level-2 frame interrupt if the ROM has armed it, and runs
// the work registered for the moment the interrupt is raised.
void FrameInt();
// The byte that the transmit-control register takes without complaint: QDOS writes it there
// from its system variable SV.TMODE, which the frame interrupt's work sets.
constexpr uint8_t kTransmitIdle = 0x10;

namespace zk {
// Work at each frame interrupt the chip raises, in the order registered (a lost tick runs
// none): the QDOS side keeps its system variables as the interrupt leaves them.
void add_frame_interrupt_task(Task task);
void reset_frame_interrupt_tasks();
}  // namespace zk
uint8_t IntRead();
void WriteInt(uint8_t d);

