/*
 * Ties the directory devices into the emulator by handing their opcode routines, driver set-up and
 * file upkeep to the machine's registry.
 */
#include "fs/fs_register.h"

#include "fs/QDiskIdle.h"
#include "fs/QL_files.h"
#include "machine/registry.h"
#include "machine/rom_patch.h"

namespace {
// Supplies the device name, as an exit task takes no arguments.
void clean_ram_devices() { CleanRAMDev("RAM"); }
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
    // Noted before the fork because parent and child share file offsets afterwards, so either
    // could move them.
    zk::add_before_fork_task(note_file_positions);
    zk::add_fork_task(fork_files);
    zk::add_exit_task(clean_ram_devices);
}
