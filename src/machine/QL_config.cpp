// Settings from the command line and the configuration file.
#include "machine/config.h"

int verbose = 2;
int script = 0;
