// The emulator: read the settings, build the machine, run it.
#include "core/startup.h"
#include "machine/config.h"

int main(int argc, char** av)
{
    ::argv = av;
    SetParams(argc, av);
    kavoInit();
    QLRun();
}
