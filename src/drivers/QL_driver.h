// Host device drivers as QDOS simple device drivers.
//
// QDOS keeps a simple device driver as a linkage block in its common heap with three entry
// points: open, input/output and close. Every host driver gets such a block whose entries are
// private opcodes; QDOS calls them like any driver and the opcode routines here find the host
// driver by the linkage block. A channel opened by a host driver is marked in its channel
// block, which also carries the reference to the driver's private data.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/qdos_errors.h"


// One decoded parameter of a device name: a number or a text.
union open_arg {
    long i;
    const char* s;
};

// A parse routine: looks at the text at *cursor (with *left characters to go), consumes what
// belongs to its parameter and stores the value in *res. Returns 1 when the parameter was
// present, 0 when the default was taken; anything else makes the name malformed.
using parse_fn = int (*)(const char** cursor, int* left, const char* opt, const open_arg* values,
                         open_arg* res);

struct PARENTRY {
    parse_fn func;
    const char* opt;         // option characters, or the separator characters
    const open_arg* values;  // [0] the default, [1...] the values chosen by the options
};

struct NAME_PARS {
    const char* name;  // the device prefix
    int pcount;
    const PARENTRY* pars;
};

// One host driver. The driver index passed to the routines is its position in Drivers.
struct DRV {
    uint32_t ref;                                // the linkage block, once linked
    int (*init)(int drv, uint32_t linkage);      // negative: do not link
    int (*open_test)(int drv, uint32_t name);    // 0 not mine, 1 mine, -1 bad name, -2 qerrno
    int (*open)(int drv, void** priv);           // 0 or a QDOS error
    void (*close)(int drv, void* priv);
    void (*io)(int drv, void* priv);             // one trap #3 operation on the registers
    const NAME_PARS* namep;
    int slot;                                    // linkage block size, 0 for the default
};

// The places of the host drivers in the table: a driver's index is its place, and QDOS is
// given the drivers in this order. A place that no driver took holds no routines.
enum DriverIndex : int {
    kDrvPrt = 0,
    kDrvSer = 1,
    kDrvPty = 2,
    kDrvBoot = 3,
    kDrvTcp = 4,
    kDrvUdp = 5,
    kDrvUxs = 6,
    kDrvUxd = 7,
    kDrvSck = 8,
    kDrvSound = 9,
    kDrvQvfs = 10,
    kDriverPlaces = 11,
};

extern DRV Drivers[kDriverPlaces];

// Puts a driver at its place (the layer that owns the device does it at start-up).
void register_driver(int index, const DRV& driver);
// Whether the place holds a driver.
inline bool driver_present(int index)
{
    return index >= 0 && index < kDriverPlaces && Drivers[index].open != nullptr;
}
extern int qerrno;     // a QDOS code from open_test, when it returns -2

// The shared I/O and close entries of every host driver (0x14020, 0x14022).
extern uint32_t DEV_IO_ADDR, DEV_CLOSE_ADDR;

// Allocates, fills and links one linkage block per driver; called from InitROM.
void InitDrivers();
// The private opcode routines 0xAAAB, 0xAAAA and 0xAAAC.
void DrvOpen();
void DrvIO();
void DrvClose();

// Decodes a device name against a pattern into one open_arg per parameter: 0 when the name
// is not this device, 1 when it is and all parameters decoded, -1 for a malformed name.
// The name is a QDOS string in emulated memory (length word, then the characters), or its
// text. Text values point into a buffer that the next decoding reuses.
int decode_name(uint32_t name, const NAME_PARS* pattern, open_arg* parblk);
int decode_name(std::string_view name, const NAME_PARS* pattern, open_arg* parblk);

int parse_value(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_option(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_separator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_nseparator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_mseparator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);

// The name patterns of the host devices and of the console patch.
extern const NAME_PARS prt_name, boot_name, ser_name, pty_name, tcp_name, udp_name, uxs_name, uxd_name,
    sck_name, sound_name, vfs_name, scr_name, con_name;

// strchr that ignores case when c is a letter; c = 0 finds the end of the text.
const char* my_strchr(const char* text, int c);

// Callbacks of a byte-stream device. read: bytes read (> 0), 0 at the end of the data, or a
// QDOS error. write: bytes written or a QDOS error. pend: 0 when input is waiting, else
// QERR_NC or QERR_EF.
using io_read_fn = int (*)(void* priv, void* buf, int len);
using io_write_fn = int (*)(void* priv, void* buf, int len);
using io_pend_fn = int (*)(void* priv);

// Carries out the trap #3 operation in D0 (byte, line and string I/O, file load and save)
// on the emulated registers through the three callbacks.
void io_handle(io_read_fn read, io_write_fn write, io_pend_fn pend, void* priv);

// Reads up to *count bytes from the device into emulated memory at addr, one line (up to and
// including a line feed) or one string. Returns the QDOS code of the operation and leaves the
// number of bytes stored in *count.
int ioread(io_read_fn read, void* priv, uint32_t addr, uint32_t* count, bool lineMode);


// The channel block that A0 points to, if it lies in RAM (and, with check, carries the host
// driver marker); 0 otherwise. An address in the emulated space, not a host pointer.
uint32_t a0addr(bool check);

// Channel-block fields used by host drivers.
constexpr uint32_t kChanHandleHigh = 0x18;
constexpr uint32_t kChanMarker = 0x20;
constexpr uint32_t kChanHandleLow = 0x28;
constexpr uint32_t kHostChanMarker = 0x4AFC3339;
constexpr uint32_t kChanBlockSize = 128;

// The private data of the host-driver channel whose block is at chan, or nullptr.
void* chan_priv(uint32_t chan);
