// The QDOS byte, line and string I/O calls carried out for byte-stream devices.
//
// A byte-stream device gives only read, write and pending-input callbacks; the trap #3
// operations (fetch byte, line or string, send byte or string, load and save a file) are
// worked out here on the emulated registers. Nothing here ever waits: a device that has
// nothing to deliver says "not complete" and QDOS repeats the call within the caller's
// timeout.
#include <algorithm>

#include "qdos/abi.h"
#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "drivers/stream_io.h"
#include "host/signals.h"

namespace {

constexpr int kDiscardPiece = 1024;

// Bytes that would land in the ROM or the I/O page are read from the device and dropped.
// Returns 0, or the QDOS code that ends the operation; *dropped counts what was read.
int discard_below_ram(io_read_fn read, void* priv, uint32_t addr, uint32_t want, uint32_t* dropped)
{
    uint8_t sink[kDiscardPiece];
    uint32_t todo = std::min(want, qdos::kRamBase - addr);
    *dropped = 0;
    while (todo > 0) {
        int piece = static_cast<int>(std::min<uint32_t>(todo, kDiscardPiece));
        int n = read(priv, sink, piece);
        if (n < 0) return *dropped ? QERR_NC : n;
        if (n == 0) break;
        *dropped += static_cast<uint32_t>(n);
        todo -= static_cast<uint32_t>(n);
        if (n < piece) break;
    }
    return 0;
}

// Where the device may write: RAM, and the screen where it lies above the RAM (the large
// Minerva screens at the top of memory).
uint32_t memory_top()
{
    uint32_t top = static_cast<uint32_t>(bus.ram_top);
    return std::max(top, qlscreen.zk_hi);
}

uint32_t room_to_top(uint32_t addr, uint32_t count)
{
    uint32_t top = memory_top();
    if (addr >= top) return 0;
    return std::min(count, top - addr);
}

// A buffer of emulated memory handed to a write callback, clipped to the address space.
uint8_t* out_buffer(uint32_t addr, uint32_t* len)
{
    addr &= kAddressMask;
    *len = std::min(*len, kSpaceSize - addr);
    return mem() + addr;
}

int write_out(io_write_fn write, void* priv, uint32_t addr, uint32_t len)
{
    if (len == 0) return 0;
    uint8_t* p = out_buffer(addr, &len);
    return write(priv, p, static_cast<int>(len));
}

void set_low_word(int r, uint32_t v) { cpu.reg[r] = static_cast<int32_t>((cpu.dreg(r) & 0xFFFF0000u) | (v & 0xFFFF)); }

}  // namespace

int ioread(io_read_fn read, void* priv, uint32_t addr, uint32_t* count, bool lineMode)
{
    addr &= kAddressMask;
    uint32_t want = *count;
    uint32_t dropped = 0;
    *count = 0;
    if (addr < qdos::kRamBase && want > 0) {
        int e = discard_below_ram(read, priv, addr, want, &dropped);
        want -= std::min(want, qdos::kRamBase - addr);
        addr = qdos::kRamBase;
        if (e) {
            *count = dropped;
            return e;
        }
    }
    uint32_t room = room_to_top(addr, want);
    if (room == 0) {
        *count = dropped;
        return 0;
    }

    uint8_t* p = mem() + addr;
    uint32_t got = 0;
    int result = 0;
    if (lineMode) {
        result = QERR_BO;
        while (got < room) {
            int n = read(priv, p + got, 1);
            if (n <= 0) {
                result = n == 0 ? QERR_EF : n;
                break;
            }
            if (p[got++] == 10) {
                result = 0;
                break;
            }
        }
    } else {
        int n = read(priv, p, static_cast<int>(room));
        if (n > 0) {
            got = static_cast<uint32_t>(n);
            result = got < room ? QERR_NC : 0;
        } else {
            result = n == 0 ? QERR_EF : n;
        }
    }
    if (got) ChangedMemory(addr, addr + got);
    *count = dropped + got;
    return result;
}

void io_handle(io_read_fn read, io_write_fn write, io_pend_fn pend, void* priv)
{
    const int op = static_cast<int>(cpu.dreg(0) & 0xFF);
    cpu.reg[0] = 0;
    switch (op) {
    case qdos::kIoPend:
        cpu.reg[0] = pend(priv);
        break;
    case qdos::kIoFbyte: {
        uint8_t c;
        int n = read(priv, &c, 1);
        if (n == 1) {
            cpu.reg[1] = static_cast<int32_t>((cpu.dreg(1) & 0xFFFFFF00u) | c);
        } else {
            cpu.reg[0] = n == 0 ? QERR_EF : n;
        }
        break;
    }
    case qdos::kIoFline:
    case qdos::kIoFstrg: {
        int room = static_cast<int>(cpu.dreg(2) & 0xFFFF) - static_cast<int>(cpu.dreg(1) & 0xFFFF);
        uint32_t count = room > 0 ? static_cast<uint32_t>(room) : 0;
        cpu.reg[0] = ioread(read, priv, cpu.areg(1), &count, op == qdos::kIoFline);
        uint32_t d1 = (cpu.dreg(1) & 0xFFFF) + count;
        if (op == qdos::kIoFline) {
            set_low_word(1, d1);
        } else {
            cpu.reg[1] = static_cast<int32_t>(d1);
        }
        cpu.set_areg(1, cpu.areg(1) + count);
        break;
    }
    case qdos::kIoSbyte: {
        uint8_t c = static_cast<uint8_t>(cpu.dreg(1));
        int n = write(priv, &c, 1);
        if (n < 0) cpu.reg[0] = n;
        break;
    }
    case qdos::kIoSstrg: {
        // D1 counts what was sent: QDOS clears it on the first call and, when a device took
        // only part and said "not complete", calls again with D1 and A1 as they were left.
        uint32_t done = cpu.dreg(1) & 0xFFFF;
        uint32_t total = cpu.dreg(2) & 0xFFFF;
        uint32_t len = total > done ? total - done : 0;
        int n = write_out(write, priv, cpu.areg(1), len);
        if (n < 0) {
            cpu.reg[0] = n;
            n = 0;
        } else if (static_cast<uint32_t>(n) < len) {
            cpu.reg[0] = QERR_NC;
        }
        set_low_word(1, done + static_cast<uint32_t>(n));
        cpu.set_areg(1, cpu.areg(1) + static_cast<uint32_t>(n));
        break;
    }
    case qdos::kFsLoad: {
        uint32_t count = cpu.dreg(2);
        cpu.reg[0] = ioread(read, priv, cpu.areg(1), &count, false);
        cpu.set_areg(1, cpu.areg(1) + count);
        break;
    }
    case qdos::kFsSave: {
        int n = write_out(write, priv, cpu.areg(1), cpu.dreg(2));
        if (n < 0) {
            cpu.reg[0] = n;
            n = 0;
        }
        cpu.set_areg(1, cpu.areg(1) + static_cast<uint32_t>(n));
        break;
    }
    default:
        cpu.reg[0] = QERR_BP;
        break;
    }
}
