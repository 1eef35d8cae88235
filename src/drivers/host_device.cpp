// The list of host devices, in registration order.
#include "drivers/host_device.h"

#include <cstring>
#include <vector>

#include "host/tasks.h"
#include "qdos/errors.h"

namespace {

struct Entry {
    HostDevice device;
    uint32_t linkage = 0;
};

struct HostDevices {};
std::vector<Entry>& devices() { return zk::registered<HostDevices, Entry>(); }

const HostDevice kNoDevice{};

void poll_devices()
{
    for (const Entry& e : devices())
        if (e.device.poll) e.device.poll();
}

void shut_devices_down()
{
    auto& list = devices();
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].device.shutdown) list[i].device.shutdown();
}

void fork_devices()
{
    for (const Entry& e : devices())
        if (e.device.fork) e.device.fork();
}

// Every device that sets the serial lines is given the rate; the first error answers.
int set_baud_rate(int rate)
{
    int result = QERR_NI;
    for (const Entry& e : devices()) {
        if (!e.device.baud) continue;
        int r = e.device.baud(rate);
        if (result == QERR_NI || (result == 0 && r != 0)) result = r;
    }
    return result;
}

void beep(const BeepTone* tone)
{
    for (const Entry& e : devices())
        if (e.device.beep) e.device.beep(tone);
}

}  // namespace

int register_host_device(const HostDevice& device)
{
    HostDevice d = device;
    if (!d.name && d.patterns) d.name = d.patterns->name;
    if (!d.name) return -1;
    auto& list = devices();
    int at = find_host_device(d.name);
    if (at >= 0) {
        list[static_cast<size_t>(at)] = {d, 0};
        return at;
    }
    list.push_back({d, 0});
    return static_cast<int>(list.size() - 1);
}

int host_device_count() { return static_cast<int>(devices().size()); }

const HostDevice& host_device(int index)
{
    if (index < 0 || index >= host_device_count()) return kNoDevice;
    return devices()[static_cast<size_t>(index)].device;
}

int find_host_device(const char* name)
{
    if (!name) return -1;
    const auto& list = devices();
    for (size_t i = 0; i < list.size(); ++i)
        if (std::strcmp(list[i].device.name, name) == 0) return static_cast<int>(i);
    return -1;
}

bool host_device_linkable(int index)
{
    const HostDevice& d = host_device(index);
    return d.patterns && d.reset && d.open_test && d.open && d.close && d.io;
}

uint32_t host_device_linkage(int index)
{
    if (index < 0 || index >= host_device_count()) return 0;
    return devices()[static_cast<size_t>(index)].linkage;
}

void set_host_device_linkage(int index, uint32_t linkage)
{
    if (index >= 0 && index < host_device_count()) devices()[static_cast<size_t>(index)].linkage = linkage;
}

int host_device_at(uint32_t linkage)
{
    if (!linkage) return -1;
    const auto& list = devices();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].linkage == linkage && host_device_linkable(static_cast<int>(i))) return static_cast<int>(i);
    return -1;
}

void register_host_device_work()
{
    zk::add_tick_task(poll_devices);
    zk::add_exit_task(shut_devices_down);
    zk::add_fork_task(fork_devices);
    zk::add_baud_rate_handler(set_baud_rate);
    zk::add_beep_sink(beep);
}

void reset_host_devices() { devices().clear(); }
