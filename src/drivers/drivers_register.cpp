/*
 * Hands the machine its table of PRT, BOOT and QVFS driver callbacks, the routines behind the
 * driver and keyword opcodes, and two ROM start-up tasks.
 */
#include "drivers/QL_printer.h"
#include "drivers/drivers_register.h"

#include "drivers/QL_basext.h"
#include "drivers/QL_boot.h"
#include "drivers/QL_driver.h"
#include "drivers/QVFS.h"
#include "drivers/name_patterns.h"
#include "machine/registry.h"
#include "machine/rom_patch.h"

void drivers_register()
{
    register_driver(kDrvPrt, {0, prt_init, prt_test, prt_open, prt_close, prt_io, &prt_name, 0});
    register_driver(kDrvBoot, {0, boot_init, boot_test, boot_open, boot_close, boot_io, &boot_name, 0});
    // qvf_test decides by itself which names are its own, through qvfs_path (a leading "/" or
    // "XVFS_"), without consulting the vfs_name pattern.
    register_driver(kDrvQvfs, {0, qvf_init, qvf_test, qvf_open, qvf_close, qvf_io, &vfs_name, 0});
    zk::add_host_routine(kOpDrvIO, DrvIO);
    zk::add_host_routine(kOpDrvOpen, DrvOpen);
    zk::add_host_routine(kOpDrvClose, DrvClose);
    zk::add_host_routine(kOpBasExt, BASEXTCmd);
    zk::add_rom_init_task(zk::RomInitStep::HostDrivers, InitDrivers);
    zk::add_rom_init_task(zk::RomInitStep::Keywords, init_bas_exts);
}
