// The driver framework's pieces on the machine: the printer and BOOT devices, the driver
// entry opcodes, the SuperBASIC keywords.
#pragma once

void drivers_register();
