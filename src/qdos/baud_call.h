// The QDOS baud-rate call (trap #1, MT.BAUD) and who answers it.
//
// The machine sees the call, but the serial lines belong to the host devices above it: the
// serial device installs its handler here at start-up and the trap hands the rate on.
#pragma once

namespace zk {

// Sets the speed of the serial lines; the result is a QDOS code (0, or bad parameter for a
// rate the lines cannot take).
using BaudRateHandler = int (*)(int rate);

// Installs the handler (nullptr removes it).
void set_baud_rate_handler(BaudRateHandler handler);
// The answer to MT.BAUD with this rate; "not implemented" while no serial device is there.
int baud_rate_call(int rate);

}  // namespace zk
