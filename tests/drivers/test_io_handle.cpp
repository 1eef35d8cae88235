// The generic byte-device protocol: QDOS trap #3 operations worked out on the registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "drivers/stream_io.h"
#include "harness.h"

namespace {

// A byte device with a fixed text. It hands out at most per_read bytes per read and, once
// the text is used up, returns end_result (0: end of data, or a QDOS error).
struct FakeDevice {
    std::string data;
    size_t pos = 0;
    int per_read = INT_MAX;
    int end_result = 0;
    int write_result = 0;  // 0: accept everything, else return this
    int write_limit = INT_MAX;  // at most this many bytes per write
    std::string written;
    int reads = 0;
};

int fake_read(void* p, void* buf, int len)
{
    auto* d = static_cast<FakeDevice*>(p);
    ++d->reads;
    if (d->pos >= d->data.size()) return d->end_result;
    int n = static_cast<int>(std::min<size_t>({static_cast<size_t>(len), static_cast<size_t>(d->per_read),
                                                d->data.size() - d->pos}));
    std::memcpy(buf, d->data.data() + d->pos, static_cast<size_t>(n));
    d->pos += static_cast<size_t>(n);
    return n;
}

int fake_write(void* p, void* buf, int len)
{
    auto* d = static_cast<FakeDevice*>(p);
    if (d->write_result) return d->write_result;
    len = std::min(len, d->write_limit);
    d->written.append(static_cast<const char*>(buf), static_cast<size_t>(len));
    return len;
}

int fake_pend(void* p)
{
    auto* d = static_cast<FakeDevice*>(p);
    return d->pos < d->data.size() ? 0 : QERR_EF;
}

constexpr uint32_t kBuf = 0x30000;

class IoHandle : public ::testing::Test {
protected:
    TestMachine m;
    FakeDevice dev;

    void call(int op, uint32_t d1, uint32_t d2, uint32_t a1 = kBuf)
    {
        cpu.reg[0] = op;
        cpu.reg[1] = static_cast<int32_t>(d1);
        cpu.reg[2] = static_cast<int32_t>(d2);
        cpu.reg[3] = -1;
        cpu.set_areg(1, a1);
        io_handle(fake_read, fake_write, fake_pend, &dev);
    }
    std::string memory(uint32_t at, size_t n) const
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(peek_b(at + static_cast<uint32_t>(i)));
        return s;
    }
    int32_t d0() const { return cpu.reg[0]; }
};

TEST_F(IoHandle, FetchLineStopsAtTheLineFeed)
{
    dev.data = "abc\ndef\n";
    call(0x02, 0x12340000, 100);
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.dreg(1), 0x12340004u);  // only the low word counts the line
    EXPECT_EQ(cpu.areg(1), kBuf + 4);
    EXPECT_EQ(memory(kBuf, 4), "abc\n");
    EXPECT_EQ(peek_b(kBuf + 4), 0);  // the second line is still in the device
    EXPECT_EQ(dev.pos, 4u);
}

TEST_F(IoHandle, FetchLineFillsTheBufferThenContinues)
{
    dev.data = "abcdefg\n";
    call(0x02, 0, 5);
    EXPECT_EQ(d0(), QERR_BO);
    EXPECT_EQ(cpu.dreg(1), 5u);
    EXPECT_EQ(cpu.areg(1), kBuf + 5);
    EXPECT_EQ(memory(kBuf, 5), "abcde");

    // QDOS comes back with the same buffer length and the bytes it has so far.
    call(0x02, 5, 10, kBuf + 5);
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.dreg(1), 8u);
    EXPECT_EQ(memory(kBuf, 8), "abcdefg\n");
}

struct LineEnd {
    const char* what;
    std::string data;
    int end_result;
    int want_d0;
};

TEST_F(IoHandle, FetchLineWithoutLineFeedReportsHowTheDataEnded)
{
    const LineEnd cases[] = {
        {"end of file", "xy", 0, QERR_EF},
        {"device error", "xy", QERR_TE, QERR_TE},
        {"nothing there yet", "xy", QERR_NC, QERR_NC},
        {"empty device", "", 0, QERR_EF},
    };
    for (const LineEnd& c : cases) {
        FakeDevice fresh;
        dev = fresh;
        dev.data = c.data;
        dev.end_result = c.end_result;
        std::memset(mem() + kBuf, 0, 16);
        call(0x02, 0, 10);
        EXPECT_EQ(d0(), c.want_d0) << c.what;
        EXPECT_EQ(cpu.dreg(1), c.data.size()) << c.what;
        EXPECT_EQ(cpu.areg(1), kBuf + c.data.size()) << c.what;
        EXPECT_EQ(memory(kBuf, c.data.size()), c.data) << c.what;
    }
}

TEST_F(IoHandle, FetchStringShortOfTheRequestIsNotComplete)
{
    dev.data = "abc";
    call(0x03, 0x00070002, 12);  // room 10: D2 - D1
    EXPECT_EQ(d0(), QERR_NC);
    EXPECT_EQ(cpu.dreg(1), 5u);  // the whole of D1 becomes its low word plus the count
    EXPECT_EQ(cpu.areg(1), kBuf + 3);
    EXPECT_EQ(memory(kBuf, 3), "abc");
    EXPECT_EQ(dev.reads, 1);  // a string is one read, never a wait for more
}

TEST_F(IoHandle, FetchStringCompleteAndAtEnd)
{
    dev.data = "0123456789";
    call(0x03, 0, 10);
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.dreg(1), 10u);
    call(0x03, 0, 10);
    EXPECT_EQ(d0(), QERR_EF);
    EXPECT_EQ(cpu.dreg(1), 0u);
    EXPECT_EQ(cpu.areg(1), kBuf);
}

TEST_F(IoHandle, FetchStringErrorStoresNothing)
{
    dev.end_result = QERR_TE;
    call(0x03, 0, 10);
    EXPECT_EQ(d0(), QERR_TE);
    EXPECT_EQ(cpu.dreg(1), 0u);
    EXPECT_EQ(cpu.areg(1), kBuf);
}

TEST_F(IoHandle, NoRoomReadsNothing)
{
    dev.data = "abc";
    call(0x03, 20, 10);  // D1 beyond D2
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.dreg(1), 20u);
    EXPECT_EQ(dev.reads, 0);
}

TEST_F(IoHandle, BytesAimedBelowRamAreReadAndDropped)
{
    for (int i = 0; i < 32; ++i) dev.data += static_cast<char>('A' + i);
    std::memset(mem() + 0x1FFF0, 0x77, 16);
    call(0x03, 0, 32, 0x1FFF0);
    EXPECT_EQ(d0(), 0);
    for (uint32_t a = 0x1FFF0; a < 0x20000; ++a) EXPECT_EQ(peek_b(a), 0x77) << std::hex << a;
    EXPECT_EQ(memory(0x20000, 16), dev.data.substr(16));
    EXPECT_EQ(dev.pos, 32u);
    // The dropped bytes count: A1 ends after the last byte, where the data would have ended.
    EXPECT_EQ(cpu.areg(1), 0x20010u);
    EXPECT_EQ(cpu.dreg(1), 32u);
}

TEST_F(IoHandle, ReadsStopAtTheTopOfMemory)
{
    dev.data = "0123456789";
    uint32_t top = static_cast<uint32_t>(bus.ram_top) > qlscreen.zk_hi ? static_cast<uint32_t>(bus.ram_top) : qlscreen.zk_hi;
    poke_b(top, 0x55);
    call(0x03, 0, 10, top - 4);
    EXPECT_EQ(d0(), 0);  // everything that fitted was asked for and came
    EXPECT_EQ(cpu.dreg(1), 4u);
    EXPECT_EQ(memory(top - 4, 4), "0123");
    EXPECT_EQ(peek_b(top), 0x55);
}

TEST_F(IoHandle, FetchByte)
{
    dev.data = "Q";
    call(0x01, 0xAABBCCDD, 0);
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.dreg(1), 0xAABBCC51u);
    call(0x01, 0, 0);
    EXPECT_EQ(d0(), QERR_EF);
    dev.end_result = QERR_NC;
    call(0x01, 0, 0);
    EXPECT_EQ(d0(), QERR_NC);
}

TEST_F(IoHandle, PendAsksTheDevice)
{
    dev.data = "x";
    call(0x00, 0, 0);
    EXPECT_EQ(d0(), 0);
    dev.pos = 1;
    call(0x00, 0, 0);
    EXPECT_EQ(d0(), QERR_EF);
}

TEST_F(IoHandle, SendByteAndString)
{
    call(0x05, 0x1234, 0);
    EXPECT_EQ(d0(), 0);
    std::memcpy(mem() + kBuf, "hello world", 11);
    call(0x07, 0, 0xFFFF0005);  // only the low word of D2 is the length
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.dreg(1), 5u);
    EXPECT_EQ(cpu.areg(1), kBuf + 5);
    EXPECT_EQ(dev.written, "4hello");
}

TEST_F(IoHandle, SendStringErrorCountsNothing)
{
    dev.write_result = QERR_RO;
    call(0x07, 0, 5);
    EXPECT_EQ(d0(), QERR_RO);
    EXPECT_EQ(cpu.dreg(1), 0u);
    EXPECT_EQ(cpu.areg(1), kBuf);
}

// A device that takes part of a string: "not complete" with D1 and A1 at what was sent, and
// the call that QDOS repeats with them sends only the rest.
TEST_F(IoHandle, SendStringTakenInPartsIsSentOnce)
{
    std::memcpy(mem() + kBuf, "abcdefghij", 10);
    dev.write_limit = 4;
    call(0x07, 0, 10);
    EXPECT_EQ(d0(), QERR_NC);
    EXPECT_EQ(cpu.dreg(1), 4u);
    EXPECT_EQ(cpu.areg(1), kBuf + 4);
    call(0x07, cpu.dreg(1), 10, cpu.areg(1));
    EXPECT_EQ(d0(), QERR_NC);
    call(0x07, cpu.dreg(1), 10, cpu.areg(1));
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.dreg(1), 10u);
    EXPECT_EQ(cpu.areg(1), kBuf + 10);
    EXPECT_EQ(dev.written, "abcdefghij");
}

TEST_F(IoHandle, LoadAndSaveUseTheWholeD2)
{
    const uint32_t n = 0x12345;  // more than a word
    dev.data.assign(n, 'z');
    call(0x48, 0, n);
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(cpu.areg(1), kBuf + n);
    EXPECT_EQ(peek_b(kBuf + n - 1), 'z');
    EXPECT_EQ(peek_b(kBuf + n), 0);

    call(0x49, 0, n);
    EXPECT_EQ(d0(), 0);
    EXPECT_EQ(dev.written.size(), n);
    EXPECT_EQ(cpu.areg(1), kBuf + n);
}

TEST_F(IoHandle, OtherOperationsAreBadParameters)
{
    for (int op : {0x04, 0x06, 0x0D, 0x40, 0x47, 0x4A, 0xFF}) {
        call(op, 0, 0);
        EXPECT_EQ(d0(), QERR_BP) << "operation " << op;
    }
}

}  // namespace
