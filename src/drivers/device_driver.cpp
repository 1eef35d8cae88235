// Host drivers linked into QDOS as simple device drivers.
//
// Each host driver gets a linkage block in the QDOS common heap. Its open entry is the private
// opcode 0xAAAB inside the block itself; its I/O and close entries point at the shared
// opcodes 0xAAAA and 0xAAAC at 0x14020 and 0x14022. QDOS calls those entries with A3 pointing
// 0x18 bytes below the linkage it was given, which is how the opcode routines tell the
// drivers apart.
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qdos/abi.h"
#include "host/log.h"
#include "cpu/cpu.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "drivers/boot_device.h"
#include "drivers/device_driver.h"
#include "qdos/strings.h"
#include "qdos/rom_patch.h"
#include "host/process.h"
#include "qdos/traps.h"
#include "qdos/rom_startup.h"

int qerrno;

namespace {

// QDOS calls the entries with A3 at the driver definition block, 0x18 below the linkage.
constexpr uint32_t kLinkageOffset = 0x18;
constexpr int kOpenWaitMs = 20;  // at most one tick between two looks at a waiting open

// The words after the open opcode in every linkage block.
constexpr uint8_t kLinkageTail[12] = {0x26, 0x4F, 0x4E, 0xBA, 0x2C, 0x56, 0x60, 0x46, 0x60, 0x44, 0x60, 0x4A};

// The private data of open channels. A channel block holds the slot number + 1 instead of a
// host pointer, so that a QL program that scribbles over its channel block cannot make the
// host follow a wild pointer, and the block looks the same on every host. The table is never
// destroyed: channels still open when the emulator ends belong to QDOS to the last.
std::vector<void*>& channels = *new std::vector<void*>;

uint32_t remember_channel(void* priv)
{
    for (size_t i = 0; i < channels.size(); ++i) {
        if (!channels[i]) {
            channels[i] = priv;
            return static_cast<uint32_t>(i + 1);
        }
    }
    channels.push_back(priv);
    return static_cast<uint32_t>(channels.size());
}

void forget_channel(uint32_t chan)
{
    uint32_t n = peek_l(chan + kChanHandleLow);
    if (peek_l(chan + kChanHandleHigh) == 0 && n >= 1 && n <= channels.size()) channels[n - 1] = nullptr;
}

bool in_channel_ram(uint32_t a) { return a >= qdos::kRamBase && static_cast<int64_t>(a) <= static_cast<int64_t>(bus.ram_top) - 129; }

// The device whose linkage block A3 belongs to, or -1.
int driver_of_a3() { return host_device_at(cpu.areg(3) + kLinkageOffset); }

// Shared checks of the I/O and close entries: where the opcode runs, the channel block and
// the driver. Leaves the driver index in *drv and the private data in *priv.
bool enter_channel_call(uint32_t entry, int* drv, void** priv)
{
    if (!at_planted_address(entry)) return false;
    uint32_t chan = cpu.areg(0);
    if (!in_channel_ram(chan)) {
        cpu.reg[0] = QERR_NO;
        rts();
        return false;
    }
    *drv = driver_of_a3();
    if (*drv < 0) {
        log_message(kError, "possible driver problem ??");
        cpu.reg[0] = QERR_NO;
        rts();
        return false;
    }
    *priv = chan_priv(chan);
    return true;
}

// What an open that has to wait is waiting for.
struct OpenWait {
    int fd = -1;
    short events = 0;
};
OpenWait open_wait;

// Leaves the open opcode to run again: waits (without holding up the timer) until the
// descriptor is ready or a tick is due, and lets the tick or the end of the program through.
void wait_in_open()
{
    cpu.pc -= 1;
    if (!doPoll && !host_process.quit) {
        struct pollfd p = {open_wait.fd, open_wait.events, 0};
        (void)::poll(&p, open_wait.fd >= 0 ? 1 : 0, kOpenWaitMs);
    }
    if (host_process.quit) {
        cpu.end_chunk();
    } else if (doPoll) {
        cpu.cut_budget();
    }
}

uint32_t linkage_size(const HostDevice& d, bool* ok)
{
    uint32_t plen = static_cast<uint32_t>(std::strlen(d.patterns->name));
    uint32_t size = plen + 40 + (plen & 1);
    *ok = true;
    if (d.slot) {
        if (static_cast<uint32_t>(d.slot) < size) {
            log_message(kError, "requested driver size for driver %s too small: %d", d.patterns->name, d.slot);
            *ok = false;
        }
        size = static_cast<uint32_t>(d.slot);
    }
    return size;
}

void fill_linkage(uint32_t block, const char* prefix)
{
    poke_l(block + 4, kDevIOAddr);
    poke_l(block + 8, block + 16);
    poke_l(block + 12, kDevCloseAddr);
    poke_w(block + 16, kOpDrvOpen);
    for (uint32_t i = 0; i < sizeof kLinkageTail; ++i) poke_b(block + 18 + i, kLinkageTail[i]);
    uint32_t used = poke_qstr(block + 30, prefix);
    poke_b(block + 30 + used, 0);
}

}  // namespace

void open_waits_for(int fd, short events) { open_wait = {fd, events}; }

void* chan_priv(uint32_t chan)
{
    if (peek_l(chan + kChanMarker) != kHostChanMarker || peek_l(chan + kChanHandleHigh) != 0) return nullptr;
    uint32_t n = peek_l(chan + kChanHandleLow);
    if (n < 1 || n > channels.size()) return nullptr;
    return channels[n - 1];
}

void InitDrivers()
{
    poke_w(kDevIOAddr, kOpDrvIO);
    poke_w(kDevCloseAddr, kOpDrvClose);
    handler_table[kOpDrvIO] = DrvIO;
    handler_table[kOpDrvOpen] = DrvOpen;
    handler_table[kOpDrvClose] = DrvClose;

    for (int i = 0; i < host_device_count(); ++i) {
        if (!host_device_linkable(i)) continue;
        const HostDevice& d = host_device(i);
        int32_t a[4] = {cpu.reg[8], cpu.reg[9], cpu.reg[10], cpu.reg[11]};
        bool ok;
        uint32_t size = linkage_size(d, &ok);
        if (ok) {
            // MT.ALCHP: a block of the common heap, owned by the system.
            cpu.reg[1] = static_cast<int32_t>(size);
            cpu.reg[2] = 0;
            QLtrap(1, qdos::kMtAlchp, 200000);
            if (cpu.reg[0] == 0) {
                uint32_t linkage = cpu.areg(0);
                set_host_device_linkage(i, linkage);
                fill_linkage(linkage, d.patterns->name);
                if (d.reset(i, linkage) >= 0) {
                    // MT.LIOD: link the simple device driver.
                    cpu.set_areg(0, linkage);
                    QLtrap(1, qdos::kMtLiod, 20000);
                }
            }
        }
        for (int k = 0; k < 4; ++k) cpu.reg[8 + k] = a[k];
    }
}

void DrvOpen()
{
    int i = driver_of_a3();
    if (i < 0) {
        cpu.reg[0] = QERR_NF;
        rts();
        return;
    }
    const HostDevice& d = host_device(i);
    int r = d.open_test(i, cpu.areg(0) & ~1u);
    if (r == 0) {
        cpu.reg[0] = QERR_NF;  // not mine: QDOS asks the next driver
    } else if (r == -1) {
        cpu.reg[0] = QERR_BN;
    } else if (r == -2) {
        cpu.reg[0] = qerrno;
    } else {
        void* priv = nullptr;
        open_wait = {};
        int e = d.open(i, &priv);
        if (e == kOpenWait) {
            wait_in_open();
            return;
        }
        if (e < 0) {
            cpu.reg[0] = e;
        } else if (e > 0) {
            cpu.reg[0] = 0;
        } else {
            // MM.ALCHP through its vector: the channel block.
            cpu.reg[1] = static_cast<int32_t>(kChanBlockSize);
            cpu.reg[2] = 0;
            QLvector(0xC0, 20000);
            if (cpu.reg[0] != 0) {
                d.close(i, priv);  // no channel: nothing must stay open behind it
            } else {
                uint32_t chan = cpu.areg(0);
                poke_l(chan + kChanMarker, kHostChanMarker);
                poke_l(chan + kChanHandleHigh, 0);
                poke_l(chan + kChanHandleLow, remember_channel(priv));
                cpu.reg[0] = 0;
            }
        }
    }
    rts();
}

void DrvIO()
{
    int i;
    void* priv;
    if (!enter_channel_call(kDevIOAddr, &i, &priv)) return;
    if (!priv) {
        cpu.reg[0] = QERR_NO;
    } else {
        host_device(i).io(i, priv);
    }
    rts();
}

void DrvClose()
{
    int i;
    void* priv;
    if (!enter_channel_call(kDevCloseAddr, &i, &priv)) return;
    uint32_t chan = cpu.areg(0);
    if (priv) host_device(i).close(i, priv);
    forget_channel(chan);
    poke_l(chan + kChanMarker, 0);
    // MM.RECHP through its vector: give the channel block back to the heap.
    cpu.set_areg(0, chan);
    QLvector(0xC2, 20000);
    rts();
}

uint32_t a0addr(bool check)
{
    uint32_t a = cpu.areg(0);
    if (!in_channel_ram(a)) return 0;
    if (check && peek_l(a + kChanMarker) != kHostChanMarker) return 0;
    return a;
}
