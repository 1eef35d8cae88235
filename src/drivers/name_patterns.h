// The name patterns of the printer and BOOT devices.
#pragma once

#include "drivers/QL_devname.h"

extern const NAME_PARS prt_name, boot_name;
