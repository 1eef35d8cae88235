// The channel names of the serial lines, pseudo-terminals, sockets and sound: the patterns
// their opens decode.
#pragma once

#include "drivers/device_names.h"

extern const NAME_PARS ser_name, pty_name, tcp_name, udp_name, uxs_name, uxd_name, sck_name, sound_name;
