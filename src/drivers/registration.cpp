#include "drivers/printer.h"
#include "drivers/registration.h"

#include "drivers/basic_extensions.h"
#include "drivers/boot_device.h"
#include "drivers/device_driver.h"
#include "drivers/host_device.h"
#include "drivers/channel_names.h"
#include "qdos/registry.h"
#include "qdos/rom_patch.h"

void drivers_register()
{
    zk::add_host_routine(kOpDrvIO, DrvIO);
    zk::add_host_routine(kOpDrvOpen, DrvOpen);
    zk::add_host_routine(kOpDrvClose, DrvClose);
    zk::add_host_routine(kOpBasExt, BASEXTCmd);
    zk::add_rom_init_task(zk::RomInitStep::HostDrivers, InitDrivers);
    zk::add_rom_init_task(zk::RomInitStep::Keywords, init_bas_exts);
    register_host_device_work();
}

void register_printer()
{
    register_host_device({.patterns = &prt_name, .reset = prt_init, .open_test = prt_test, .open = prt_open,
                          .close = prt_close, .io = prt_io});
}

void register_boot_device()
{
    register_host_device({.patterns = &boot_name, .reset = boot_init, .open_test = boot_test, .open = boot_open,
                          .close = boot_close, .io = boot_io});
}
