// The polled task: QDOS calls it on every poll (50 times a second) through the private code
// area.
#pragma once

void PollCmd();  // 0xAAAE, at 0x14034
void init_poll();
