// Host device drivers as QDOS simple device drivers.
//
// QDOS keeps a simple device driver as a linkage block in its common heap with three entry
// points: open, input/output and close. Every host driver gets such a block whose entries are
// private opcodes; QDOS calls them like any driver and the opcode routines here find the host
// driver by the linkage block. A channel opened by a host driver is marked in its channel
// block, which also carries the reference to the driver's private data.
#pragma once

#include <cstdint>

#include "drivers/host_device.h"
#include "qdos/errors.h"

// The QDOS error of an open test that returned -2. A global because the open tests of the
// devices return only which of their answers it is, and the open entry reads the error here.
extern int qerrno;

// A QDOS open carries no timeout and SuperBASIC never repeats one, so an open that has to
// wait for the host (a connect under way, a name being looked up) waits inside the open:
// the driver names what it waits for with open_waits_for and returns kOpenWait. The open
// opcode then runs again, after the descriptor is ready or the next 20 ms tick has been
// served (the window, the control socket and the QL's own interrupts go on meanwhile),
// with the registers as QDOS passed them, until the driver gives a result. fd -1 waits
// for the tick alone.
constexpr int kOpenWait = 0x40000000;
void open_waits_for(int fd, short events);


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
