// The driver framework with the BOOT device: linking, open, line reads, close, and the
// failures QDOS sees, all through the private opcodes called from 68000 code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu.h"
#include "core/vm.h"
#include "drivers/QL_boot.h"
#include "drivers/QL_driver.h"
#include "drivers/drivers_register.h"
#include "machine/qstring.h"
#include "fake_qdos.h"
#include "harness.h"
#include "machine/QL_config.h"
#include "machine/rom_patch.h"

namespace {

using namespace fake_qdos;

constexpr uint32_t kName = 0x30000;
constexpr uint32_t kBuf = 0x31000;
constexpr uint8_t kTail[12] = {0x26, 0x4F, 0x4E, 0xBA, 0x2C, 0x56, 0x60, 0x46, 0x60, 0x44, 0x60, 0x4A};

int driver_index(const char* prefix)
{
    for (int i = 0; i < kDriverPlaces; ++i)
        if (driver_present(i) && std::strcmp(Drivers[i].namep->name, prefix) == 0) return i;
    return -1;
}

class BootDevice : public ::testing::Test {
protected:
    TestMachine m;
    std::string saved_name = settings.boot_command;
    int saved_boot = settings.boot_kind;
    char text[32] = "LRUN flp1_boot\n";

    void SetUp() override
    {
        settings.boot_command = text;
        settings.boot_kind = 2;
        REQUIRE_FAKE_QDOS(m);
        drivers_register();
        InitDrivers();
        boot = Drivers[driver_index("BOOT")].ref;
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
        set_areg(0, kName);
        set_areg(3, linkage - 0x18);
        call_entry(linkage + 16);
        return reg[0];
    }
    int32_t io(uint32_t chan, int op, uint32_t d1, uint32_t d2, uint32_t linkage)
    {
        reg[0] = op;
        reg[1] = static_cast<int32_t>(d1);
        reg[2] = static_cast<int32_t>(d2);
        reg[3] = -1;
        set_areg(0, chan);
        set_areg(1, kBuf);
        set_areg(3, linkage - 0x18);
        call_entry(DEV_IO_ADDR);
        return reg[0];
    }
    void close(uint32_t chan, uint32_t linkage)
    {
        set_areg(0, chan);
        set_areg(3, linkage - 0x18);
        call_entry(DEV_CLOSE_ADDR);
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
    for (int i = 0; i < kDriverPlaces; ++i) {
        if (!driver_present(i)) continue;
        ++count;
        const DRV& d = Drivers[i];
        last = d.ref;
        const uint32_t b = d.ref;
        const uint32_t plen = static_cast<uint32_t>(std::strlen(d.namep->name));
        EXPECT_EQ(b, expect_block) << d.namep->name;
        expect_block += plen + 40 + (plen & 1);
        EXPECT_EQ(peek_l(b + 4), 0x14020u);
        EXPECT_EQ(peek_l(b + 8), b + 16);
        EXPECT_EQ(peek_l(b + 12), 0x14022u);
        EXPECT_EQ(peek_w(b + 16), 0xAAAB);
        for (uint32_t k = 0; k < 12; ++k) EXPECT_EQ(peek_b(b + 18 + k), kTail[k]);
        EXPECT_EQ(peek_qstr(b + 30), d.namep->name);
        EXPECT_EQ(peek_b(b + 32 + plen), 0);
    }
    EXPECT_EQ(peek_l(kLinks), static_cast<uint32_t>(count));
    EXPECT_EQ(peek_l(kLinked), last);  // linked in table order
}

TEST_F(BootDevice, InstallingKeepsTheAddressRegisters)
{
    for (int r = 0; r < 4; ++r) set_areg(r, 0x11110000u + r);
    InitDrivers();
    for (int r = 0; r < 4; ++r) EXPECT_EQ(areg(r), 0x11110000u + r);
}

TEST_F(BootDevice, ReadsTheBootTextThenEndOfFile)
{
    ASSERT_EQ(open("boot", boot), 0);
    const uint32_t chan = areg(0);
    EXPECT_GE(chan, kHeapStart);
    EXPECT_EQ(peek_l(chan + 0x20), 0x4AFC3339u);

    EXPECT_EQ(io(chan, 0x02, 0, 100, boot), 0);
    EXPECT_EQ(dreg(1), 15u);
    EXPECT_EQ(line_at(15), "LRUN flp1_boot\n");
    EXPECT_EQ(areg(1), kBuf + 15);

    EXPECT_EQ(io(chan, 0x02, 0, 100, boot), QERR_EF);
    EXPECT_EQ(io(chan, 0x00, 0, 0, boot), QERR_EF);  // nothing pending any more
    EXPECT_EQ(io(chan, 0x07, 0, 4, boot), QERR_RO);

    close(chan, boot);
    EXPECT_EQ(peek_l(kReleased), chan);
    EXPECT_EQ(peek_l(chan + 0x20), 0u);  // no longer a host channel
}

TEST_F(BootDevice, TwoChannelsReadIndependently)
{
    ASSERT_EQ(open("BOOT", boot), 0);
    const uint32_t a = areg(0);
    ASSERT_EQ(open("Boot", boot), 0);
    const uint32_t b = areg(0);
    ASSERT_NE(a, b);

    EXPECT_EQ(io(a, 0x03, 0, 5, boot), 0);
    EXPECT_EQ(line_at(5), "LRUN ");
    EXPECT_EQ(io(b, 0x02, 0, 100, boot), 0);
    EXPECT_EQ(line_at(15), "LRUN flp1_boot\n");
    EXPECT_EQ(io(a, 0x02, 0, 100, boot), 0);
    EXPECT_EQ(dreg(1), 10u);
    EXPECT_EQ(line_at(10), "flp1_boot\n");
    close(a, boot);
    close(b, boot);
}

TEST_F(BootDevice, OpenFailuresComeBackAsQdosErrors)
{
    EXPECT_EQ(open("bootx", boot), QERR_BN);
    EXPECT_EQ(open("mdv1_boot", boot), QERR_NF);  // another device: QDOS asks the next driver
    settings.boot_kind = 0;
    EXPECT_EQ(open("boot", boot), QERR_NF);
    settings.boot_kind = 2;
    poke_l(kFail, static_cast<uint32_t>(QERR_OM));  // the heap is full
    EXPECT_EQ(open("boot", boot), QERR_OM);
    poke_l(kFail, 0);
    EXPECT_EQ(open("boot", boot), 0);
}

TEST_F(BootDevice, IoOnABlockOutsideRamIsChannelNotOpen)
{
    ASSERT_EQ(open("boot", boot), 0);
    const uint32_t chan = areg(0);
    EXPECT_EQ(io(0x10000, 0x02, 0, 100, boot), QERR_NO);
    EXPECT_EQ(io(static_cast<uint32_t>(RTOP) - 128, 0x02, 0, 100, boot), QERR_NO);
    // A block that does not belong to any host driver.
    EXPECT_EQ(io(chan, 0x02, 0, 100, 0x7000), QERR_NO);
    EXPECT_EQ(pc_address(), kHostPC);  // each entry returned to its caller
    // A scribbled handle is not followed.
    poke_l(chan + 0x28, 0x7FFFFFFF);
    EXPECT_EQ(io(chan, 0x02, 0, 100, boot), QERR_NO);
}

TEST_F(BootDevice, SharedEntriesRunOnlyAtTheirAddress)
{
    ASSERT_EQ(open("boot", boot), 0);
    const uint32_t chan = areg(0);
    // 0xAAAA anywhere else is an illegal instruction: the exception frame points at it.
    m.set_vector(4, 0x6000);
    m.load(0x6000, {0x4E71});
    m.load(0x7000, {0xAAAA});
    set_areg(0, chan);
    m.start(0x7000);
    m.step(1);
    EXPECT_EQ(pc_address(), 0x6000u);
    EXPECT_EQ(peek_l(static_cast<uint32_t>(reg[15]) + 2), 0x7000u);
}

}  // namespace
