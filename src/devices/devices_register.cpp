#include "devices/devices_register.h"

#include "devices/QL_beep.h"
#include "devices/QL_sound.h"

void devices_register()
{
    sound_register();
    beep_register();
}
