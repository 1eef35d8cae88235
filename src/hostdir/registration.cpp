#include "hostdir/registration.h"

#include <unistd.h>

#include "media/idle_release.h"
#include "hostdir/directory_devices.h"
#include "qdos/registry.h"
#include "qdos/rom_patch.h"

namespace {
// The RAM device's directories belong to the process that made them: a forked copy shares
// them with its parent, which still uses them when the copy ends.
pid_t ram_owner = 0;
void clean_ram_devices()
{
    if (::getpid() == ram_owner) CleanRAMDev("RAM");
}
}  // namespace

void fs_register()
{
    zk::add_host_routine(kOpMdvIO, MdvIO);
    zk::add_host_routine(kOpMdvOpen, MdvOpen);
    zk::add_host_routine(kOpMdvClose, MdvClose);
    zk::add_host_routine(kOpMdvSlaving, MdvSlaving);
    zk::add_host_routine(kOpMdvFormat, MdvFormat);
    zk::add_rom_init_task(zk::RomInitStep::FileDrivers, InitFileDrivers);
    zk::add_housekeeping_task(TestCloseDevs);
    zk::add_before_fork_task(note_file_positions);
    zk::add_fork_task(fork_files);
    ram_owner = ::getpid();
    zk::add_exit_task(clean_ram_devices);
}
