// The emulator: read the settings, build the machine, run it.
#include "program/startup.h"
#include "machine/QL_config.h"

int main(int argc, char** av)
{
    SetParams(argc, av);
    kavoInit();
    QLRun();
}
