// Settings from the command line and the configuration file.
#pragma once

extern int verbose;  // 0 silent, above 0 banner, above 1 notices, above 2 details
extern int script;   // headless: the QL console on standard input and output
