// The driver framework's pieces on the machine: the driver entry opcodes, the host devices'
// work, the SuperBASIC keywords; and the devices of its own, the printer and BOOT.
#pragma once

void drivers_register();
void register_printer();
void register_boot_device();
