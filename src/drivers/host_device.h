// The host devices: what the layers above hand over to serve the QL.
//
// A host device is a QDOS simple device driver whose code runs on the host: serial lines,
// pseudo-terminals, sockets, sound, the printer, host files. The layer that owns a device
// describes it once at start-up and registers the description here; the driver framework
// links every device that has name patterns into QDOS, in the order registered (QDOS tries
// the last one linked first), and calls the device's other work at the machine's moments.
// A device without name patterns serves no channels, only that other work (the beeper).
#pragma once

#include <cstdint>

#include "drivers/device_names.h"
#include "hw/beeper.h"
#include "qdos/registry.h"

// The routines get the device's index, its place in the registration order.
struct HostDevice {
    const char* name = nullptr;           // what it is known by; nullptr: the prefix of its patterns
    const NAME_PARS* patterns = nullptr;  // the channel names it takes; nullptr: no channels
    // At every start of the ROM, once its linkage block is made; negative: do not link it.
    int (*reset)(int dev, uint32_t linkage) = nullptr;
    int (*open_test)(int dev, uint32_t name) = nullptr;  // 0 not mine, 1 mine, -1 bad name, -2 qerrno
    int (*open)(int dev, void** priv) = nullptr;         // 0, a QDOS error, or kOpenWait
    void (*close)(int dev, void* priv) = nullptr;
    void (*io)(int dev, void* priv) = nullptr;           // one trap #3 operation on the registers
    int slot = 0;                                        // linkage block size, 0 for the default
    // Optional work.
    zk::Task poll = nullptr;                  // on every tick
    zk::Task shutdown = nullptr;              // when the emulator ends (in the reverse order)
    zk::Task fork = nullptr;                  // in the child of a forked copy
    zk::BaudRateHandler baud = nullptr;       // the QDOS baud-rate call
    zk::BeepSink beep = nullptr;              // the beeper's tones
};

// Registers a device and returns its index. A device registered again under the same name
// replaces the earlier one in its place, so the order of the first registration stands;
// a description without a name is refused (-1).
int register_host_device(const HostDevice& device);
// The number of devices, and one of them by index (0 to count - 1).
int host_device_count();
const HostDevice& host_device(int index);
// The index of the device with this name, or -1.
int find_host_device(const char* name);
// Whether the device serves channels, that is, is linked into QDOS.
bool host_device_linkable(int index);
// The linkage block QDOS knows the device by, 0 while it is not linked.
uint32_t host_device_linkage(int index);
void set_host_device_linkage(int index, uint32_t linkage);
// The device whose linkage block is at this address, or -1.
int host_device_at(uint32_t linkage);

// Hangs the devices' work on the machine: their polls on the tick, their shutdowns on the
// exit, their fork work, the baud-rate call and the beeper.
void register_host_device_work();
// Forgets every device (tests).
void reset_host_devices();
