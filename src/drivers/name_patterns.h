// The name patterns of the host devices and of the console patch.
#pragma once

#include "drivers/device_names.h"

extern const NAME_PARS prt_name, boot_name, ser_name, pty_name, tcp_name, udp_name, uxs_name, uxd_name,
    sck_name, sound_name, vfs_name, scr_name, con_name;
