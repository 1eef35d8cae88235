// The emulator: read the settings, build the machine, run it.
#include "program/startup.h"
#include "program/std_streams.h"
#include "host/settings.h"

int main(int argc, char** av)
{
    ensure_standard_streams();
    SetParams(argc, av);
    init_machine();
    QLRun();
}
