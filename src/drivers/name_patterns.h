// The name patterns of the printer and BOOT devices.
#pragma once

#include "drivers/device_names.h"

extern const NAME_PARS prt_name, boot_name;
