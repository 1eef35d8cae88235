// The speed of the emulated QL.
//
// By default zk runs the 68000 as fast as the host allows. It can instead hold it to the
// original machine's pace, or a multiple of it: a 7.5 MHz 68008 on an 8-bit bus, sharing the
// memory with the display, runs about 0.4 million instructions a second, that is 8000
// instructions in each 20 ms frame. The run loop takes one frame's allowance at each tick of
// the 50 Hz timer and, once it is spent, waits for the next tick; the timer itself, and with
// it the frame interrupt, keeps its exact 50 Hz whatever the speed.
#pragma once

#include "host/settings.h"

namespace zk {

// Instructions the original QL runs in one 20 ms frame.
constexpr int kQLFrameInstructions = 8000;

// Sets the speed setting and starts a frame at that pace. factor 0: unlimited; otherwise the
// QL's own speed times factor (0.1 to 1000). The pacing follows a changed settings.speed
// (parse_ql_speed) at its next call as well.
void set_ql_speed(double factor);
// The speed in force, as settings.speed holds it.
double ql_speed();
// Whether the run loop holds the pace now.
bool speed_limited();

// With the fast start, the ROM's start-up (its RAM test and the building of its tables) is not
// held to the pace: from speed_free_start_up(true) until the ROM looks for extension ROMs,
// when the start-up hook calls speed_start_up_done.
void speed_free_start_up(bool on);
void speed_start_up_done();

// Work that takes the original machine time but zk does at once (an exchange with the IPC
// over its serial link): charged as n instructions of the running program. The chunk in
// progress ends that much sooner; what it cannot take the next frames give up.
void speed_charge(int n);

// For the run loop of a limited machine: how many instructions the next chunk may run (at
// most max); 0 when this frame's allowance is spent and the loop should call speed_wait.
int speed_next_chunk(int max);
// The run loop ran a chunk of n instructions.
void speed_spent(int n);
// Sleeps until the next tick of the 50 Hz timer.
void speed_wait();

}  // namespace zk
