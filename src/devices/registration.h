// The host devices of this layer, each registered with the driver framework: the serial
// lines and pseudo-terminals, the sockets, the SOUND device and the beeper.
#pragma once

void register_serial_devices();
void register_ip_devices();
