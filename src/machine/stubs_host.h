// The sound device's tick, as the timer housekeeping calls it.
#pragma once

// The sound record whose samples are being held back, or null.
extern void* delay_list;
// Plays held-back samples once they have waited long enough; called every tick while
// delay_list is set.
void zk_sound();
