#include "hostdir/registration.h"

#include <unistd.h>

#include "hostdir/host_backend.h"
#include "hostdir/ram_device.h"
#include "qdos/registry.h"

namespace {
// The RAM device's directories belong to the process that made them: a forked copy shares
// them with its parent, which still uses them when the copy ends.
pid_t ram_owner = 0;
void clean_ram_devices()
{
    if (::getpid() == ram_owner) CleanRAMDev("RAM");
}
// Made once the directory devices are linked into QDOS.
void init_ram_devices() { InitRAMDev("RAM"); }
}  // namespace

void hostdir_register()
{
    register_host_backend();
    zk::add_rom_init_task(zk::RomInitStep::FileDrivers, init_ram_devices);
    zk::add_before_fork_task(note_file_positions);
    zk::add_fork_task(fork_files);
    ram_owner = ::getpid();
    zk::add_exit_task(clean_ram_devices);
}
