// The host devices' pieces on the machine: serial lines, pseudo-terminals, sockets, sound.
#pragma once

void devices_register();
