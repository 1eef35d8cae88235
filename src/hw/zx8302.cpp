// The QL's I/O page at 0x18000: the ZX8302's real-time clock, interrupt and link registers
// and the ZX8301's display control register, and the 50 Hz frame interrupt.
//
// Only what QDOS and Minerva use is here. The IPC's serial link is not emulated bit by bit
// (the ROM's IPC routines are patched to host code), so writes to the link and transmit
// registers are accepted and dropped. Accesses to anything else read 0 and are reported to
// the debug hooks, which print nothing in the delivered build.
#include "hw/clock.h"
#include "hw/zx8302.h"

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "hw/diagnostics.h"
#include "hw/ipc_link.h"

Zx8302 zx8302;

namespace {

constexpr uint32_t kClock = 0x18000;        // 0x18000-0x18003: the clock, MSB first
constexpr uint32_t kTransmit = 0x18002;     // transmit control (write)
constexpr uint32_t kIpcLink = 0x18003;      // IPC link (write)
constexpr uint32_t kMdvStatus = 0x18020;    // microdrive/RS232 status (read), control (write)
constexpr uint32_t kInterrupt = 0x18021;    // interrupt status (read), control (write)
constexpr uint32_t kMdvData = 0x18022;      // microdrive/RS232 data
constexpr uint32_t kMdvData2 = 0x18023;
constexpr uint32_t kDisplay = 0x18063;      // ZX8301 display control (write)

constexpr uint8_t kFrameIntBit = 0x08;

// The address of the instruction that made the access, for the debug reports.
uint32_t instruction_address() { return pc_address() - 2; }

struct FrameInterruptWork {};

}  // namespace

uint32_t ReadRTClock(uint32_t addr)
{
    uint32_t t;
    GetDateTime(&t);
    uint32_t value = t >> (8 * (3 - (addr - kClock)));
    return value;
}

uint8_t ReadHWByte(uint32_t addr)
{
    switch (addr) {
    case kClock:
    case kClock + 1:
    case kClock + 2:
    case kClock + 3:
        return static_cast<uint8_t>(ReadRTClock(addr));
    case kMdvStatus:
        debug("Read from MDV/RS232 status");
        debug2("PC-2=", instruction_address());
        return ipc_link_status();
    case kInterrupt:
        return IntRead();
    case kMdvData:
    case kMdvData2:
        return 0;
    default:
        debug2("Read from HW register ", addr);
        debug2("at (PC-2) ", instruction_address());
        return 0;
    }
}

uint16_t ReadHWWord(uint32_t addr)
{
    // Two byte reads, each with its own side effects: a word read at 0x18020 reads the
    // status and then the interrupt register, which clears it.
    uint16_t high = ReadHWByte(addr);
    return static_cast<uint16_t>((high << 8) | ReadHWByte(addr + 1));
}

void WriteHWByte(uint32_t addr, uint8_t d)
{
    switch (addr) {
    case kClock:      // clock reset
    case kClock + 1:  // clock step
        break;
    case kTransmit:
        if (d != kTransmitIdle) {
            debug2("Write to transmit control >", d);
            debug2("at pc-2 ", instruction_address());
        }
        break;
    case kIpcLink:
        debugIPC("Write to IPC link > ", d);
        debugIPC("at (PC-2) ", instruction_address());
        ipc_link_write(d);
        break;
    case kMdvStatus:
        // The microdrive motors and heads are not emulated: the drives are served by the
        // directory devices, so control writes are dropped.
        break;
    case kInterrupt:
        WriteInt(d);
        break;
    case kMdvData:
        debug2("Write to MDV/RS232 data >", d);
        break;
    case kMdvData2:
        break;
    case kDisplay:
        SetDisplay(d, 0);
        break;
    default:
        debug2("Write to HW register ", addr);
        debug2("at (PC-2) ", instruction_address());
        break;
    }
}

void WriteHWWord(uint32_t addr, uint16_t d)
{
    WriteByte(addr, d >> 8);
    WriteByte(addr + 1, d & 0xFF);
}

void SetDisplay(uint8_t d, int /*flag*/)
{
    // Bit 3 of the ZX8301 control register selects the 256-pixel 8-colour mode. The other
    // bits (blanking, the second screen) are not emulated; values that set them leave the
    // mode alone.
    if (d == 0) zx8302.display_mode = 4;
    else if (d == 0x08) zx8302.display_mode = 8;
}

uint8_t IntRead()
{
    uint8_t v = zx8302.int_status;
    zx8302.int_status = 0;
    return v;
}

void WriteInt(uint8_t d) { zx8302.int_control = d; }

void FrameInt()
{
    // The ZX8302 raises the frame interrupt only while the ROM has armed it; the interrupt
    // disarms it again until QDOS acknowledges by writing the control register, so ticks
    // that fall in between are lost rather than queued.
    if (!(zx8302.int_control & kFrameIntBit)) return;
    zx8302.int_status = kFrameIntBit;
    zx8302.int_control ^= kFrameIntBit;
    zk::run_in_order(zk::registered<FrameInterruptWork>());
    cpu.pendingInterrupt = 2;
    // End the chunk so the interrupt is looked at now. A budget already saved by an earlier
    // cut is kept; it is what the chunk still has to run.
    if (cpu.extraFlag) {
        cpu.budget = 0;
    } else {
        cpu.cut_budget();
    }
}

namespace zk {

void add_frame_interrupt_task(Task task)
{
    if (task) registered<FrameInterruptWork>().push_back(task);
}

void reset_frame_interrupt_tasks() { registered<FrameInterruptWork>().clear(); }

}  // namespace zk
