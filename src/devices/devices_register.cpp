#include "devices/devices_register.h"

void devices_register() {}
