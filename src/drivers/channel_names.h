// The channel names of the printer and BOOT devices: the patterns their opens decode.
#pragma once

#include "drivers/device_names.h"

extern const NAME_PARS prt_name, boot_name;
