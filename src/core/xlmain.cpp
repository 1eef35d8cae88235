// The emulator: read the settings, build the machine, run it.
#include "core/startup.h"
#include "core/std_streams.h"
#include "machine/config.h"

int main(int argc, char** av)
{
    ensure_standard_streams();
    ::argv = av;
    SetParams(argc, av);
    kavoInit();
    QLRun();
}
