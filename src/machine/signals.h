// Signals, the 20 ms timer and the housekeeping it drives.
#pragma once

void init_signals();
void init_timers();
// Timer housekeeping, called by the execution loop when doPoll is set.
void dosignal();
