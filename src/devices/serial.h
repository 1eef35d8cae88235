// The SER device: QL serial channels on host terminal lines.
//
// Each of the QL's serial units 1 to 4 is the host device file configured for it (SER1 to
// SER4). The QL name picks parity, handshake, the translation of line ends or of Ctrl-Z, and
// the speed; the line itself is set to raw 8-bit mode. The reading, writing and pending
// routines are shared with the PTY device, whose channels carry the same record.
#pragma once

#include <termios.h>

#include "drivers/device_driver.h"

struct _FakeRec;
using FakeTerm = _FakeRec*;

// Translation modes of a channel.
enum SerXlate : long {
    kXlateRaw = -1,    // bytes as they come
    kXlateCtrlZ = 0,   // Ctrl-Z is end of file
    kXlateCrLf = 1,    // CR in, LF out are swapped for LF in, CR out
    kXlateCharset = 3, // ISO 8859-1 on the host side, the QL character set on the QL's
};

// One open serial or pseudo-terminal channel. It owns its descriptor.
struct serdev_t {
    long unit = 0;     // serial unit 1 to 4 (0 for a pseudo-terminal)
    long parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    long hshake = 0;   // nonzero: RTS/CTS flow control
    long xlate = kXlateRaw;
    long baud = 0;     // line speed; 0 leaves the speed alone
    int fd = -1;
    FakeTerm w = nullptr;  // the pseudo-terminal, none for a serial port
    int killed = 0;    // the pseudo-terminal's child has exited
    int teof = 0;      // an end of file was met: the next read gives 0 bytes
    // Bytes taken from the host but not yet handed to the QL: one system call brings what
    // is there, and byte-by-byte reads (lines, Ctrl-Z) are served from here.
    uint8_t inbuf[4096];
    int inpos = 0;
    int inlen = 0;

    serdev_t() = default;
    serdev_t(const serdev_t&) = delete;
    serdev_t& operator=(const serdev_t&) = delete;
    ~serdev_t();
};
using SERDEV = serdev_t;

constexpr int kSerUnits = 4;

struct SerialPorts {
    SERDEV* units[kSerUnits + 1] = {};  // the records of the open units, by unit (entry 0 unused)
    open_arg name[6] = {};              // the name decoded by the "SER" pattern
};

// The serial ports. A global because their open, reached from QDOS through the driver
// table, must find a unit already open.
extern SerialPorts serial_ports;

int ser_init(int drv, uint32_t linkage);
int ser_test(int drv, uint32_t name);
int ser_open(int drv, void** priv);
void ser_close(int drv, void* priv);

// Opens the host device of a serial channel into sd->fd (non-blocking, for good) and sets
// the line up. Returns 0 or a QDOS error.
int tty_open(const char* device, SERDEV* sd);
// Raw 8-bit line with the channel's parity and handshake.
void QLsetmode(SERDEV* sd);
// The line modes QLsetmode gives a line, applied to t (the speeds are left alone).
void ser_line_modes(const SERDEV* sd, struct termios* t);
// The line speed sd->baud; QERR_BP when the host has no such speed.
int tty_baud(SERDEV* sd);
// Drops DTR and RTS and closes the descriptor.
void tty_close(SERDEV* sd);

// The host speed code of a QL speed, or 0 when there is none.
speed_t ser_speed_code(long baud);

// The QDOS baud-rate call: every open serial unit goes to the new speed. 0, or QERR_BP for
// a rate no line can take.
int SetBaudRate(int rate);
