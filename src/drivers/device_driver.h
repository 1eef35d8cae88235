// Host device drivers as QDOS simple device drivers.
//
// QDOS keeps a simple device driver as a linkage block in its common heap with three entry
// points: open, input/output and close. Every host driver gets such a block whose entries are
// private opcodes; QDOS calls them like any driver and the opcode routines here find the host
// driver by the linkage block. A channel opened by a host driver is marked in its channel
// block, which also carries the reference to the driver's private data.
#pragma once

#include <cstdint>

#include "drivers/device_names.h"
#include "qdos/errors.h"

// One host driver. The driver index passed to the routines is its position in Drivers.
struct DRV {
    uint32_t ref;                                // the linkage block, once linked
    int (*init)(int drv, uint32_t linkage);      // negative: do not link
    int (*open_test)(int drv, uint32_t name);    // 0 not mine, 1 mine, -1 bad name, -2 qerrno
    int (*open)(int drv, void** priv);           // 0, a QDOS error, or kOpenWait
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

// A QDOS open carries no timeout and SuperBASIC never repeats one, so an open that has to
// wait for the host (a connect under way, a name being looked up) waits inside the open:
// the driver names what it waits for with open_waits_for and returns kOpenWait. The open
// opcode then runs again, after the descriptor is ready or the next 20 ms tick has been
// served (the window, the control socket and the QL's own interrupts go on meanwhile),
// with the registers as QDOS passed them, until the driver gives a result. fd -1 waits
// for the tick alone.
constexpr int kOpenWait = 0x40000000;
void open_waits_for(int fd, short events);

// The shared I/O and close entries of every host driver (0x14020, 0x14022).
extern uint32_t DEV_IO_ADDR, DEV_CLOSE_ADDR;

// Allocates, fills and links one linkage block per driver; called from InitROM.
void InitDrivers();
// The private opcode routines 0xAAAB, 0xAAAA and 0xAAAC.
void DrvOpen();
void DrvIO();
void DrvClose();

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
