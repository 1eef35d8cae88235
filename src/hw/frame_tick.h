// The work of a 20 ms tick of the timer.
//
// The timer's signal handler only sets doPoll; the execution loop calls dosignal between
// instructions when it finds doPoll set, so the emulated machine is never touched from signal
// context.
#pragma once

// Runs the registered tick work, counts down to the next screen refresh, runs the
// housekeeping on every 27th tick and raises the QL's frame interrupt.
void dosignal();
