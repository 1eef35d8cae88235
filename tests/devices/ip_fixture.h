// Socket channels opened, used and closed through the real driver entries on a fake QDOS,
// with a channel table of its own so that channel IDs can be handed to *SCK_.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/cpu.h"
#include "core/vm.h"
#include "devices/devices_register.h"
#include "drivers/QL_driver.h"
#include "drivers/fake_qdos.h"
#include "machine/qstring.h"
#include "harness.h"
#include "machine/QLtraps.h"

namespace ipfix {

constexpr uint32_t kName = 0x30000;
constexpr uint32_t kBuf = 0x31000;
constexpr uint32_t kChanTable = 0x29000;  // QDOS's channel table in this fake system
constexpr uint32_t kChanSlots = 16;

// A host socket owned by a test.
struct HostSock {
    int fd = -1;
    HostSock() = default;
    explicit HostSock(int f) : fd(f) {}
    HostSock(const HostSock&) = delete;
    HostSock& operator=(const HostSock&) = delete;
    HostSock(HostSock&& o) noexcept : fd(o.fd) { o.fd = -1; }
    HostSock& operator=(HostSock&& o) noexcept
    {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~HostSock()
    {
        if (fd >= 0) ::close(fd);
    }
};

// A loopback listener on a port the kernel picks; its port.
inline HostSock tcp_listener(uint16_t* port)
{
    HostSock s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd, 8) != 0) return HostSock();
    socklen_t len = sizeof a;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// A loopback port with nobody listening (bound and closed again).
inline uint16_t closed_port()
{
    uint16_t port = 0;
    HostSock s = tcp_listener(&port);
    return port;
}

class IpChannels : public ::testing::Test {
protected:
    TestMachine m;
    int32_t saved_top = bus.ram_top;

    void SetUp() override
    {
        bus.ram_top = 0x100000;
        REQUIRE_FAKE_QDOS(m);
        devices_register();
        InitDrivers();
        poke_l(kSysVars + 0x78, kChanTable);
        poke_l(kSysVars + 0x7C, kChanTable + 4 * kChanSlots);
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

    static uint32_t linkage(int drv) { return Drivers[drv].ref; }

    // IO.OPEN as QDOS does it: D0 the result; the new channel block in *chan, entered in the
    // channel table under a channel ID (index | tag << 16) in *id.
    int32_t open(int drv, const std::string& name, int32_t key, uint32_t* chan = nullptr, uint32_t* id = nullptr)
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
        cpu.set_areg(3, linkage(driver_of(chan)) - 0x18);
        fake_qdos::call_entry(DEV_IO_ADDR);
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
    void close(uint32_t chan)
    {
        for (uint32_t i = 0; i < kChanSlots; ++i)
            if (peek_l(kChanTable + 4 * i) == chan) poke_l(kChanTable + 4 * i, 0xFF000000u);
        cpu.set_areg(0, chan);
        cpu.set_areg(3, linkage(driver_of(chan)) - 0x18);
        fake_qdos::call_entry(DEV_CLOSE_ADDR);
    }
    static int driver_of(uint32_t chan)
    {
        const uint32_t l = peek_l(chan + 4);
        for (int i = kDrvTcp; i <= kDrvSck; ++i)
            if (Drivers[i].ref == l) return i;
        return kDrvTcp;
    }
};

}  // namespace ipfix
