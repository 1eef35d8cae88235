#include "drivers/printer.h"
#include "drivers/registration.h"

#include "drivers/basic_extensions.h"
#include "drivers/boot_device.h"
#include "drivers/device_driver.h"
#include "drivers/qvfs_device.h"
#include "drivers/name_patterns.h"
#include "qdos/registry.h"
#include "qdos/rom_patch.h"

void drivers_register()
{
    register_driver(kDrvPrt, {0, prt_init, prt_test, prt_open, prt_close, prt_io, &prt_name, 0});
    register_driver(kDrvBoot, {0, boot_init, boot_test, boot_open, boot_close, boot_io, &boot_name, 0});
    register_driver(kDrvQvfs, {0, qvf_init, qvf_test, qvf_open, qvf_close, qvf_io, &vfs_name, 0});
    zk::add_host_routine(kOpDrvIO, DrvIO);
    zk::add_host_routine(kOpDrvOpen, DrvOpen);
    zk::add_host_routine(kOpDrvClose, DrvClose);
    zk::add_host_routine(kOpBasExt, BASEXTCmd);
    zk::add_rom_init_task(zk::RomInitStep::HostDrivers, InitDrivers);
    zk::add_rom_init_task(zk::RomInitStep::Keywords, init_bas_exts);
}
