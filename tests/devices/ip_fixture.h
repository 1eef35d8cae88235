// Socket channels opened, used and closed through the real driver entries on a fake QDOS,
// with a channel table of its own so that channel IDs can be handed to *SCK_.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "devices/registration.h"
#include "drivers/device_driver.h"
#include "qdos/rom_patch.h"
#include "drivers/fake_qdos.h"
#include "qdos/abi.h"
#include "qdos/strings.h"
#include "harness.h"
#include "qdos/traps.h"
#include "support/socket_peers.h"

namespace ipfix {

constexpr uint32_t kName = 0x30000;
constexpr uint32_t kBuf = 0x31000;
constexpr uint32_t kChanTable = 0x29000;  // QDOS's channel table in this fake system
constexpr uint32_t kChanSlots = 16;

class IpChannels : public ::testing::Test {
protected:
    TestMachine m;
    int32_t saved_top = bus.ram_top;

    void SetUp() override
    {
        bus.ram_top = 0x100000;
        REQUIRE_FAKE_QDOS(m);
        register_ip_devices();
        InitDrivers();
        poke_l(qdos::kSysVars + qdos::kSvChbas, kChanTable);
        poke_l(qdos::kSysVars + qdos::kSvChtop, kChanTable + 4 * kChanSlots);
        for (uint32_t i = 0; i < kChanSlots; ++i) poke_l(kChanTable + 4 * i, 0xFF000000u);
    }
    void TearDown() override
    {
        for (uint32_t i = 0; i < kChanSlots; ++i) {
            const uint32_t c = peek_l(kChanTable + 4 * i);
            if (!(c & 0x80000000u)) close(c);
        }
        bus.ram_top = saved_top;
    }

    // A socket device by its name ("*TCP" ...), as it is registered.
    static uint32_t linkage(const char* device) { return host_device_linkage(find_host_device(device)); }

    // IO.OPEN as QDOS does it: D0 the result; the new channel block in *chan, entered in the
    // channel table under a channel ID (index | tag << 16) in *id.
    int32_t open(const char* drv, const std::string& name, int32_t key, uint32_t* chan = nullptr, uint32_t* id = nullptr)
    {
        poke_qstr(kName, name);
        cpu.set_areg(0, kName);
        cpu.set_areg(3, linkage(drv) - 0x18);
        cpu.reg[3] = key;
        fake_qdos::call_entry(linkage(drv) + 16);
        const int32_t d0 = cpu.reg[0];
        if (d0 == 0) {
            const uint32_t c = cpu.areg(0);
            for (uint32_t i = 0; i < kChanSlots; ++i) {
                if (peek_l(kChanTable + 4 * i) & 0x80000000u) {
                    poke_l(kChanTable + 4 * i, c);
                    poke_w(c + 0x10, 0x40 + i);
                    poke_l(c + 4, linkage(drv));  // CH_DRIVR
                    if (id) *id = i | (0x40 + i) << 16;
                    break;
                }
            }
            if (chan) *chan = c;
        }
        return d0;
    }

    // A *TCP channel that connects at its open (key 1) to a loopback peer of the test's; the
    // peer's end, closed if the connection did not come.
    peers::Fd connected_tcp(uint32_t* chan)
    {
        uint16_t port = 0;
        const peers::Fd l = peers::bound(SOCK_STREAM, &port);
        *chan = 0;
        EXPECT_EQ(open("*TCP", "*tcp_127.0.0.1:" + std::to_string(port), 1, chan), 0);
        return peers::accept_within(l.fd, 5000);
    }

    struct Regs {
        int32_t d0 = 0, d1 = 0, d2 = 0, a1 = 0;
    };
    // One trap #3 operation; the registers afterwards.
    Regs io(uint32_t chan, int op, int32_t d1 = 0, int32_t d2 = 0, uint32_t a1 = kBuf, uint32_t a2 = 0)
    {
        cpu.reg[0] = op;
        cpu.reg[1] = d1;
        cpu.reg[2] = d2;
        cpu.reg[3] = 0;
        cpu.set_areg(0, chan);
        cpu.set_areg(1, a1);
        cpu.set_areg(2, a2);
        cpu.set_areg(3, driver_of(chan) - 0x18);
        fake_qdos::call_entry(kDevIOAddr);
        return {cpu.reg[0], cpu.reg[1], cpu.reg[2], cpu.reg[9]};
    }
    // The same operation until it is complete (as QDOS repeats it for a waiting caller).
    Regs io_wait(uint32_t chan, int op, int32_t d1 = 0, int32_t d2 = 0, uint32_t a1 = kBuf, uint32_t a2 = 0)
    {
        for (int i = 0; i < 2000; ++i) {
            Regs r = io(chan, op, d1, d2, a1, a2);
            if (r.d0 != QERR_NC) return r;
            ::usleep(2000);
        }
        return {QERR_NC, 0, 0, 0};
    }
    // Opens `name` (a *SCK_ name) on the listening channel `lid` as QDOS repeats an open that
    // is not complete, until a client has come or about a second has gone; D0.
    int32_t accept_sck(const std::string& name, uint32_t lid, uint32_t* chan)
    {
        int32_t e = QERR_NC;
        for (int i = 0; i < 500 && e == QERR_NC; ++i) {
            e = open("*SCK_", name, static_cast<int32_t>(lid), chan);
            if (e == QERR_NC) ::usleep(2000);
        }
        return e;
    }
    void close(uint32_t chan)
    {
        for (uint32_t i = 0; i < kChanSlots; ++i)
            if (peek_l(kChanTable + 4 * i) == chan) poke_l(kChanTable + 4 * i, 0xFF000000u);
        cpu.set_areg(0, chan);
        cpu.set_areg(3, driver_of(chan) - 0x18);
        fake_qdos::call_entry(kDevCloseAddr);
    }
    // The linkage block of the device that opened the channel (CH_DRIVR).
    static uint32_t driver_of(uint32_t chan)
    {
        const uint32_t l = peek_l(chan + 4);
        return host_device_at(l) >= 0 ? l : linkage("*TCP");
    }
};

}  // namespace ipfix
