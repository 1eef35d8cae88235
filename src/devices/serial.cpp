// The SER device: QL serial channels on host terminal lines.
//
// SERnPHT_0bRATE: unit n (1 to 4), parity O, E, M or S, handshake H or I, translation R, Z
// or C, and the speed. Unit n is the host device configured as SERn. The line is raw 8-bit
// with no echo; reads return whatever is there. The descriptor stays non-blocking for the
// whole life of the channel, so a line that will not take more only makes a write "not
// complete".
#include "devices/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "drivers/device_names.h"
#include "devices/channel_names.h"
#include "host/settings.h"

SerialPorts serial_ports;

serdev_t::~serdev_t()
{
    if (fd >= 0) ::close(fd);
}

namespace {

struct SpeedCode {
    long baud;
    speed_t code;
};
constexpr SpeedCode speeds[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

const char* unit_device(long unit)
{
    switch (unit) {
    case 1: return settings.ser1.c_str();
    case 2: return settings.ser2.c_str();
    case 3: return settings.ser3.c_str();
    case 4: return settings.ser4.c_str();
    default: return "";
    }
}

// An old serial driver may still have one of its speed flags set, which turns the 38400
// setting into another speed. The speeds are set directly, so the flags are cleared where
// the driver has them; lines without such a driver (USB adapters, pseudo-terminals) refuse
// the request, which is no fault.
void clear_speed_flags(int fd)
{
    struct serial_struct ss {};
    if (::ioctl(fd, TIOCGSERIAL, &ss) < 0) return;
    if ((ss.flags & ASYNC_SPD_MASK) == 0) return;
    ss.flags &= ~ASYNC_SPD_MASK;
    (void)::ioctl(fd, TIOCSSERIAL, &ss);
}

}  // namespace

speed_t ser_speed_code(long baud)
{
    for (const SpeedCode& s : speeds)
        if (s.baud == baud) return s.code;
    return 0;
}

int ser_init(int /*drv*/, uint32_t /*linkage*/)
{
    for (SERDEV*& sd : serial_ports.units) sd = nullptr;
    return 0;
}

int ser_test(int /*drv*/, uint32_t name)
{
    int r = decode_name(name, &ser_name, serial_ports.name);
    // The QL has its units from 1; a name for another unit is no serial port of ours.
    if (r == 1 && (serial_ports.name[0].i < 1 || serial_ports.name[0].i > kSerUnits)) return -1;
    return r;
}

int ser_open(int /*drv*/, void** priv)
{
    long unit = serial_ports.name[0].i;
    if (unit < 1 || unit > kSerUnits) return QERR_BN;
    if (serial_ports.units[unit]) return QERR_IU;  // one channel per line, as on the QL
    const char* device = unit_device(unit);
    if (!*device) {
        if (verbose > 1) std::printf("SER%ld: no host device configured\n", unit);
        return QERR_NO;
    }
    auto* sd = new (std::nothrow) SERDEV;
    if (!sd) return QERR_OM;
    sd->unit = unit;
    sd->parity = serial_ports.name[1].i;
    sd->hshake = serial_ports.name[2].i;
    sd->xlate = serial_ports.name[3].i;
    sd->baud = serial_ports.name[5].i;
    int e = tty_open(device, sd);
    if (e < 0) {
        delete sd;
        return e;
    }
    serial_ports.units[unit] = sd;
    *priv = sd;
    return 0;
}

void ser_close(int /*drv*/, void* priv)
{
    auto* sd = static_cast<SERDEV*>(priv);
    if (sd->unit >= 1 && sd->unit <= kSerUnits && serial_ports.units[sd->unit] == sd) serial_ports.units[sd->unit] = nullptr;
    tty_close(sd);
    delete sd;
}

int tty_open(const char* device, SERDEV* sd)
{
    int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (verbose > 1) std::printf("SER%ld: cannot open %s: %s\n", sd->unit, device, std::strerror(err));
        errno = err;
        // "not found" would send QDOS on to the next driver, the ROM's own serial port.
        int q = zkaperr();
        return q == QERR_NF ? QERR_NO : q;
    }
    sd->fd = fd;
    QLsetmode(sd);
    if (sd->baud) tty_baud(sd);
    return 0;
}

void ser_line_modes(const SERDEV* sd, struct termios* t)
{
    t->c_iflag = 0;
    t->c_oflag = 0;
    t->c_lflag = 0;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    t->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_cflag |= CLOCAL | CREAD | CS8;
    switch (sd->parity) {
    case 1: t->c_cflag |= PARENB | PARODD; break;            // odd
    case 2: t->c_cflag |= PARENB; break;                     // even
    case 3: t->c_cflag |= PARENB | CMSPAR | PARODD; break;   // mark: the parity bit always 1
    case 4: t->c_cflag |= PARENB | CMSPAR; break;            // space: always 0
    default: break;
    }
    if (sd->hshake) t->c_cflag |= CRTSCTS;
}

void QLsetmode(SERDEV* sd)
{
    struct termios t {};
    if (::tcgetattr(sd->fd, &t) < 0) std::perror("problems with tcgetattr?! :");
    ser_line_modes(sd, &t);
    // At once: waiting for the output to drain could wait for ever on a line held by CTS.
    if (::tcsetattr(sd->fd, TCSANOW, &t) < 0) std::perror("sorry, problems with tcsetattr() :");
}

int tty_baud(SERDEV* sd)
{
    speed_t code = ser_speed_code(sd->baud);
    if (!code) return QERR_BP;
    struct termios t {};
    if (::tcgetattr(sd->fd, &t) < 0) {
        std::perror("problems with tcgetattr?! :");
        return QERR_BP;
    }
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    clear_speed_flags(sd->fd);
    if (::tcsetattr(sd->fd, TCSANOW, &t) < 0) {
        std::perror("sorry, problems with tcsetattr() :");
        return QERR_BP;
    }
    return 0;
}

void tty_close(SERDEV* sd)
{
    if (sd->fd < 0) return;
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(sd->fd, TIOCMBIC, &lines);
    ::close(sd->fd);
    sd->fd = -1;
}

int SetBaudRate(int rate)
{
    if (!ser_speed_code(rate)) return QERR_BP;
    int result = 0;
    for (int unit = 1; unit <= kSerUnits; ++unit) {
        SERDEV* sd = serial_ports.units[unit];
        if (!sd) continue;
        sd->baud = rate;
        if (sd->fd >= 0 && tty_baud(sd) < 0) result = QERR_BP;
    }
    return result;
}
