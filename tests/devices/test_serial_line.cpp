// SER channels on a pseudo-terminal standing in for a serial line: the open and close, the
// line settings (read back with tcgetattr on the line), the speeds and the baud-rate call.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "devices/serial.h"
#include "devices/line_io.h"
#include "devices/serial_fixture.h"
#include "drivers/device_names.h"
#include "devices/channel_names.h"
#include "host/settings.h"

namespace {

// Unit 1 is the slave side of a pseudo-terminal and the test plays the far end through
// line.master. The port table and the settings are global, so each test sets up its paths first
// and closes its channels afterwards.
class SerialLine : public ::testing::Test {
protected:
    PtyLine line;
    void SetUp() override
    {
        ASSERT_FALSE(line.slave.empty());
        ser_init(1, 0);
        set_device(1, line.slave.c_str());
        for (int u = 2; u <= 4; ++u) set_device(u, "");
    }
    // Closes whatever a test left open, also after a failed ASSERT, so that the next test does not
    // find its unit in use.
    void TearDown() override
    {
        for (int u = 1; u <= kSerUnits; ++u)
            if (serial_ports.units[u]) ser_close(1, serial_ports.units[u]);
    }
    static void set_device(int unit, const char* path)
    {
        // Units count from 1, hence the null in slot 0; unit must be 1 to 4. The leading :: is
        // needed because plain settings is a method of this class.
        std::string* field[] = {nullptr, &::settings.ser1, &::settings.ser2, &::settings.ser3, &::settings.ser4};
        *field[unit] = path;
    }
    // Decodes the name as QDOS would hand it, then opens.
    int open(const char* name, SERDEV** sd)
    {
        // decode_name leaves the decoded parts in serial_ports.name, where ser_open picks them up,
        // so the two calls must stay in this order. A result of 1 is a match, 0 is a name of some
        // other device, and anything else is a malformed one. In the last two cases *sd is not
        // touched.
        int t = decode_name(name, &ser_name, serial_ports.name);
        if (t != 1) return t == 0 ? QERR_NF : QERR_BN;
        void* priv = nullptr;
        int e = ser_open(1, &priv);
        *sd = static_cast<SERDEV*>(priv);
        return e;
    }
    speed_t out_speed() const
    {
        termios t = settings();
        return cfgetospeed(&t);
    }
    // Terminal settings belong to the line and not to a descriptor, so a second open of the slave
    // sees what the driver set. O_NOCTTY keeps the line from becoming the test's controlling
    // terminal. The checks are EXPECTs because ASSERT cannot be used in a function that returns a
    // value.
    termios settings() const
    {
        termios t {};
        int fd = ::open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(tcgetattr(fd, &t), 0);
        close(fd);
        return t;
    }
};

TEST_F(SerialLine, AWriteToALineWhoseOtherEndHasGoneEnds)
{
    SERDEV* sd = nullptr;
    ASSERT_EQ(open("SERI", &sd), 0);
    ::close(line.master);  // the far end hangs up
    // The descriptor number is no longer ours and may be reused, so it must not be closed a second
    // time.
    line.master = -1;
    char text[32] = "nobody reads this any more";
    for (int i = 0; i < 2000; ++i) {
        // Either end of file or "not open" will do, but a byte count or "not complete" will not: a
        // caller would go on writing or retry for ever.
        const int r = ser_write(sd, text, sizeof text);
        ASSERT_TRUE(r == QERR_EF || r == QERR_NO) << "write " << i << " gave " << r;
    }
}

TEST_F(SerialLine, PlainSerIsRawEightBitsHandshakeAnd9600)
{
    SERDEV* sd = nullptr;
    ASSERT_EQ(open("SER", &sd), 0);
    // A name without a number means unit 1.
    EXPECT_EQ(sd->unit, 1);
    EXPECT_EQ(serial_ports.units[1], sd);
    termios t = settings();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
}

struct ParityCase {
    const char* name;
    tcflag_t want;  // of PARENB, PARODD, CMSPAR
};
// CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without it 0 (space).
constexpr ParityCase parity_cases[] = {
    {"ser1", 0},
    {"ser1o", PARENB | PARODD},
    {"ser1e", PARENB},
    {"ser1m", PARENB | PARODD | CMSPAR},
    {"ser1s", PARENB | CMSPAR},
};

// Works on a termios in memory, with no line behind it, so PARENB can be checked here as well.
TEST(SerialModes, ParityLettersGiveNoneOddEvenMarkAndSpace)
{
    for (const ParityCase& c : parity_cases) {
        ASSERT_EQ(decode_name(c.name, &ser_name, serial_ports.name), 1);
        SERDEV sd;
        sd.parity = serial_ports.name[1].i;
        sd.hshake = serial_ports.name[2].i;
        termios t {};
        // Every bit that should end up clear starts out set, which shows that ser_line_modes
        // clears old modes and does not just add new ones.
        t.c_cflag = PARENB | PARODD | CMSPAR | CS7 | CSTOPB;  // whatever the line had before
        t.c_lflag = ICANON | ECHO;
        ser_line_modes(&sd, &t);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.want) << c.name;
        EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB), static_cast<tcflag_t>(CS8)) << c.name;
        EXPECT_EQ(t.c_lflag, 0u);
    }
}

// A Linux pseudo-terminal keeps the odd/even and mark/space choice but clears the parity
// enable bit itself, so that bit is not looked at on the line.
TEST_F(SerialLine, ParityLettersReadBack)
{
    for (const ParityCase& c : parity_cases) {
        SERDEV* sd = nullptr;
        ASSERT_EQ(open(c.name, &sd), 0) << c.name;
        // With PARENB masked out, ser1 and ser1e both expect 0, ser1o PARODD, ser1s CMSPAR and
        // ser1m both bits.
        EXPECT_EQ(settings().c_cflag & (PARODD | CMSPAR), c.want & (PARODD | CMSPAR)) << c.name;
        ser_close(1, sd);
        EXPECT_EQ(serial_ports.units[1], nullptr);
    }
}

TEST_F(SerialLine, IgnoreHandshakeAndTheSpeedsOfTheTable)
{
    struct Case {
        const char* name;
        speed_t speed;
    } cases[] = {
        {"ser1ib300", B300},     {"ser1ib1200", B1200},   {"ser1ib19200", B19200},
        {"ser1ib38400", B38400}, {"ser1ib57600", B57600}, {"ser1ib115200", B115200},
    };
    for (const Case& c : cases) {
        SERDEV* sd = nullptr;
        ASSERT_EQ(open(c.name, &sd), 0) << c.name;
        termios t = settings();
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << c.name;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.name;
        // A unit takes one channel at a time, so the next name can open only after this close.
        ser_close(1, sd);
    }
}

TEST_F(SerialLine, Ser2EIb19200IsUnit2WithEvenParityNoHandshakeAnd19200)
{
    PtyLine second;
    set_device(2, second.slave.c_str());
    SERDEV* sd = nullptr;
    ASSERT_EQ(open("SER2EIb19200", &sd), 0);
    EXPECT_EQ(sd->unit, 2);
    EXPECT_EQ(sd->parity, 2);
    EXPECT_EQ(sd->hshake, 0);
    EXPECT_EQ(sd->baud, 19200);
    EXPECT_EQ(serial_ports.units[2], sd);
}

TEST_F(SerialLine, BaudRateCallChangesOpenPorts)
{
    SERDEV* sd = nullptr;
    ASSERT_EQ(open("ser1", &sd), 0);
    EXPECT_EQ(SetBaudRate(57600), 0);
    EXPECT_EQ(sd->baud, 57600);
    EXPECT_EQ(out_speed(), static_cast<speed_t>(B57600));
    // 1234 is no termios speed; the call is refused and the open port keeps 57600.
    EXPECT_EQ(SetBaudRate(1234), QERR_BP);
    EXPECT_EQ(out_speed(), static_cast<speed_t>(B57600));  // left as it was
    ser_close(1, sd);
    EXPECT_EQ(SetBaudRate(4800), 0);  // no port open: nothing to set, nothing wrong
}

TEST_F(SerialLine, FailedOpensLeaveNoRecordAndNeverSayNotFound)
{
    SERDEV* sd = nullptr;
    // Unit 3 has no device; "not found" would hand the name to the ROM's own driver.
    EXPECT_EQ(open("ser3", &sd), QERR_NO);
    EXPECT_EQ(serial_ports.units[3], nullptr);
    set_device(3, "/nonexistent/tty");
    EXPECT_EQ(open("ser3", &sd), QERR_NO);
    EXPECT_EQ(serial_ports.units[3], nullptr);
    EXPECT_EQ(SetBaudRate(9600), 0);  // touches no stale record
    // There are four units, so this name fails in decode_name and ser_open is not reached.
    EXPECT_EQ(open("ser5", &sd), QERR_BN);
}

TEST_F(SerialLine, OneChannelPerUnit)
{
    SERDEV* first = nullptr;
    SERDEV* second = nullptr;
    ASSERT_EQ(open("ser1", &first), 0);
    // The unit counts, not the full name: another translation letter does not give a second
    // channel, and the refused open leaves the first one in the table.
    EXPECT_EQ(open("ser1c", &second), QERR_IU);
    EXPECT_EQ(serial_ports.units[1], first);
}

TEST_F(SerialLine, BytesBothWaysThroughTheLine)
{
    SERDEV* sd = nullptr;
    ASSERT_EQ(open("ser1c", &sd), 0);
    char out[] = "hello\n";
    EXPECT_EQ(ser_write(sd, out, 6), 6);
    char got[16] = {};
    ssize_t n = 0;
    // Polls for up to about a second (200 times 5 ms) until the bytes have come through the
    // terminal.
    for (int i = 0; i < 200 && n <= 0; ++i) {
        n = read(line.master, got, sizeof got);
        if (n <= 0) usleep(5000);
    }
    // A failed read leaves n at -1, which as a size_t would be a huge length; max turns it into an
    // empty string, and the comparison fails cleanly.
    EXPECT_EQ(std::string(got, static_cast<size_t>(std::max<ssize_t>(n, 0))), "hello\r");
    ASSERT_EQ(write(line.master, "ok\r", 3), 3);
    char in[8] = {};
    int r = QERR_NC;
    // Only "not complete" is retried; a count, an end of file or another error leaves the loop and
    // is judged below.
    for (int i = 0; i < 200 && r == QERR_NC; ++i) {
        r = ser_read(sd, in, 8);
        if (r == QERR_NC) usleep(5000);
    }
    EXPECT_EQ(r, 3);
    EXPECT_EQ(std::string(in, 3), "ok\n");
}

}  // namespace
