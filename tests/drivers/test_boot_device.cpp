// The driver framework with the BOOT device: linking, open, line reads, close, and the
// failures QDOS sees, all through the private opcodes called from 68000 code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/boot_device.h"
#include "drivers/device_driver.h"
#include "drivers/registration.h"
#include "hostdir/qvfs_device.h"
#include "qdos/strings.h"
#include "fake_qdos.h"
#include "harness.h"
#include "qdos/abi.h"
#include "host/settings.h"
#include "qdos/rom_patch.h"

namespace {

using namespace fake_qdos;

constexpr uint32_t kName = 0x30000;
constexpr uint32_t kBuf = 0x31000;
// Expected at offset 18 of each linkage block, between the open opcode at 16 and the name at 30.
constexpr uint8_t kTail[12] = {0x26, 0x4F, 0x4E, 0xBA, 0x2C, 0x56, 0x60, 0x46, 0x60, 0x44, 0x60, 0x4A};

class BootDevice : public ::testing::Test {
protected:
    TestMachine m;
    // Saved while the fixture is constructed, before SetUp changes the settings, so TearDown can
    // restore them even when SetUp skips the test.
    std::string saved_name = settings.boot_command;
    int saved_boot = settings.boot_kind;
    char text[32] = "LRUN flp1_boot\n";

    void SetUp() override
    {
        settings.boot_command = text;
        settings.boot_kind = 2;
        REQUIRE_FAKE_QDOS(m);
        register_printer();
        register_boot_device();
        register_qvfs_device();
        // Links the devices registered so far, using the fake system's heap and trap, so it must
        // come after the install and the register calls. The linkage address can be asked for only
        // afterwards.
        InitDrivers();
        boot = host_device_linkage(find_host_device("BOOT"));
    }
    void TearDown() override
    {
        settings.boot_command = saved_name;
        settings.boot_kind = saved_boot;
    }

    uint32_t boot = 0;

    // QDOS's open call: A0 the name, A3 the driver's definition block.
    int32_t open(const char* name, uint32_t linkage)
    {
        poke_qstr(kName, name);
        cpu.set_areg(0, kName);
        // A3 points 0x18 bytes before the linkage block, in open, io and close alike. The last two
        // enter at addresses shared by all drivers, so A3 is what tells them which driver is
        // meant.
        cpu.set_areg(3, linkage - 0x18);
        // Offset 16 holds the driver's own open opcode. On success A0 comes back as the channel
        // block, which the tests read right after the call.
        call_entry(linkage + 16);
        return cpu.reg[0];
    }
    int32_t io(uint32_t chan, int op, uint32_t d1, uint32_t d2, uint32_t linkage)
    {
        cpu.reg[0] = op;
        cpu.reg[1] = static_cast<int32_t>(d1);
        cpu.reg[2] = static_cast<int32_t>(d2);
        // A timeout of -1 means to wait without limit in QDOS.
        cpu.reg[3] = -1;
        cpu.set_areg(0, chan);
        cpu.set_areg(1, kBuf);
        cpu.set_areg(3, linkage - 0x18);
        call_entry(kDevIOAddr);
        return cpu.reg[0];
    }
    void close(uint32_t chan, uint32_t linkage)
    {
        cpu.set_areg(0, chan);
        cpu.set_areg(3, linkage - 0x18);
        call_entry(kDevCloseAddr);
    }
    std::string line_at(uint32_t n) const
    {
        std::string s;
        for (uint32_t i = 0; i < n; ++i) s += static_cast<char>(peek_b(kBuf + i));
        return s;
    }
};

TEST_F(BootDevice, EveryDriverGetsALinkageBlockAndIsLinked)
{
    EXPECT_EQ(peek_w(0x14020), 0xAAAA);
    EXPECT_EQ(peek_w(0x14022), 0xAAAC);
    int count = 0;
    uint32_t expect_block = kHeapStart;
    uint32_t last = 0;
    for (int i = 0; i < host_device_count(); ++i) {
        if (!host_device_linkable(i)) continue;
        ++count;
        const HostDevice& d = host_device(i);
        last = host_device_linkage(i);
        const uint32_t b = last;
        const uint32_t plen = static_cast<uint32_t>(std::strlen(d.patterns->name));
        EXPECT_EQ(b, expect_block) << d.patterns->name;
        // The size is 40 bytes plus the name, made even: a name of four letters takes 44, and one
        // of three takes 3 + 40 + 1 = 44 too.
        expect_block += plen + 40 + (plen & 1);
        EXPECT_EQ(peek_l(b + 4), 0x14020u);
        EXPECT_EQ(peek_l(b + 8), b + 16);
        EXPECT_EQ(peek_l(b + 12), 0x14022u);
        EXPECT_EQ(peek_w(b + 16), 0xAAAB);
        for (uint32_t k = 0; k < 12; ++k) EXPECT_EQ(peek_b(b + 18 + k), kTail[k]);
        EXPECT_EQ(peek_qstr(b + 30), d.patterns->name);
        EXPECT_EQ(peek_b(b + 32 + plen), 0);
    }
    EXPECT_EQ(peek_l(kLinks), static_cast<uint32_t>(count));
    EXPECT_EQ(peek_l(kLinked), last);  // linked in table order
}

TEST_F(BootDevice, InstallingKeepsTheAddressRegisters)
{
    // Four different values, so that exchanged registers are noticed as well as lost ones.
    for (int r = 0; r < 4; ++r) cpu.set_areg(r, 0x11110000u + r);
    InitDrivers();
    for (int r = 0; r < 4; ++r) EXPECT_EQ(cpu.areg(r), 0x11110000u + r);
}

TEST_F(BootDevice, ReadsTheBootTextThenEndOfFile)
{
    ASSERT_EQ(open("boot", boot), 0);
    const uint32_t chan = cpu.areg(0);
    EXPECT_GE(chan, kHeapStart);
    // This long marks the block as a host channel. Closing clears it, as checked at the end.
    EXPECT_EQ(peek_l(chan + 0x20), 0x4AFC3339u);

    EXPECT_EQ(io(chan, qdos::kIoFline, 0, 100, boot), 0);
    // The count in D1 includes the newline, and A1 moves on by the same 15 bytes.
    EXPECT_EQ(cpu.dreg(1), 15u);
    EXPECT_EQ(line_at(15), "LRUN flp1_boot\n");
    EXPECT_EQ(cpu.areg(1), kBuf + 15);

    EXPECT_EQ(io(chan, qdos::kIoFline, 0, 100, boot), QERR_EF);
    EXPECT_EQ(io(chan, qdos::kIoPend, 0, 0, boot), QERR_EF);  // nothing pending any more
    EXPECT_EQ(io(chan, qdos::kIoSstrg, 0, 4, boot), QERR_RO);

    close(chan, boot);
    EXPECT_EQ(peek_l(kReleased), chan);
    EXPECT_EQ(peek_l(chan + 0x20), 0u);  // no longer a host channel
}

TEST_F(BootDevice, TwoChannelsReadIndependently)
{
    ASSERT_EQ(open("BOOT", boot), 0);
    const uint32_t a = cpu.areg(0);
    ASSERT_EQ(open("Boot", boot), 0);
    const uint32_t b = cpu.areg(0);
    ASSERT_NE(a, b);

    EXPECT_EQ(io(a, qdos::kIoFstrg, 0, 5, boot), 0);
    EXPECT_EQ(line_at(5), "LRUN ");
    EXPECT_EQ(io(b, qdos::kIoFline, 0, 100, boot), 0);
    EXPECT_EQ(line_at(15), "LRUN flp1_boot\n");
    // The position belongs to the channel: a had read 5 of the 15 characters, so 10 are left,
    // whatever b has read. Both share kBuf, so each line is checked before the next read
    // overwrites it.
    EXPECT_EQ(io(a, qdos::kIoFline, 0, 100, boot), 0);
    EXPECT_EQ(cpu.dreg(1), 10u);
    EXPECT_EQ(line_at(10), "flp1_boot\n");
    close(a, boot);
    close(b, boot);
}

TEST_F(BootDevice, OpenFailuresComeBackAsQdosErrors)
{
    // A name that starts like this device's but goes on wrongly is a bad name, while a foreign one
    // is just not found.
    EXPECT_EQ(open("bootx", boot), QERR_BN);
    EXPECT_EQ(open("mdv1_boot", boot), QERR_NF);  // another device: QDOS asks the next driver
    // With boot_kind 0 the device answers as if it did not exist, even to its right name.
    settings.boot_kind = 0;
    EXPECT_EQ(open("boot", boot), QERR_NF);
    settings.boot_kind = 2;
    poke_l(kFail, static_cast<uint32_t>(QERR_OM));  // the heap is full
    EXPECT_EQ(open("boot", boot), QERR_OM);
    poke_l(kFail, 0);
    // The failures before must leave nothing that blocks a later open.
    EXPECT_EQ(open("boot", boot), 0);
}

TEST_F(BootDevice, IoOnABlockOutsideRamIsChannelNotOpen)
{
    ASSERT_EQ(open("boot", boot), 0);
    const uint32_t chan = cpu.areg(0);
    EXPECT_EQ(io(0x10000, 0x02, 0, 100, boot), QERR_NO);
    // This address is still below ram_top, but too close to it to be accepted as a channel block.
    EXPECT_EQ(io(static_cast<uint32_t>(bus.ram_top) - 128, 0x02, 0, 100, boot), QERR_NO);
    // A block that does not belong to any host driver.
    EXPECT_EQ(io(chan, qdos::kIoFline, 0, 100, 0x7000), QERR_NO);
    EXPECT_EQ(pc_address(), kHostPC);  // each entry returned to its caller
    // A scribbled handle is not followed.
    poke_l(chan + 0x28, 0x7FFFFFFF);
    // The mark at 0x20 is still intact here, so it is the bad handle at 0x28 alone that must lead
    // to the refusal.
    EXPECT_EQ(io(chan, qdos::kIoFline, 0, 100, boot), QERR_NO);
}

TEST_F(BootDevice, SharedEntriesRunOnlyAtTheirAddress)
{
    ASSERT_EQ(open("boot", boot), 0);
    const uint32_t chan = cpu.areg(0);
    // 0xAAAA anywhere else is an illegal instruction: the exception frame points at it.
    m.set_vector(4, 0x6000);
    m.load(0x6000, {0x4E71});
    m.load(0x7000, {0xAAAA});
    // A0 holds a valid channel, so that only the wrong address can be the reason for the
    // exception.
    cpu.set_areg(0, chan);
    m.start(0x7000);
    m.step(1);
    EXPECT_EQ(pc_address(), 0x6000u);
    // reg[15] is A7. The 68000 frame starts with the status word, so the saved program counter
    // lies 2 bytes above it.
    EXPECT_EQ(peek_l(static_cast<uint32_t>(cpu.reg[15]) + 2), 0x7000u);
}

}  // namespace
