// The clock calls of QDOS trap #1.
#pragma once

// The clock calls of QDOS trap #1, answered without entering the ROM: key 0x13 read,
// 0x14 set, 0x15 adjust (the key is D0 masked to 7 bits). Returns true when it handled the
// key, false for any other key.
bool ClockTrap(int key);
