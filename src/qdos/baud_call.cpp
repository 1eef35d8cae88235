/*
 * Holds a single handler for the baud-rate call; installing another replaces it, and its result
 * returns unchanged.
 */
#include "qdos/baud_call.h"

namespace zk {

namespace {
BaudRateHandler baud_handler = nullptr;
constexpr int kErrNotImplemented = -19;
}  // namespace

void set_baud_rate_handler(BaudRateHandler handler) { baud_handler = handler; }

int baud_rate_call(int rate) { return baud_handler ? baud_handler(rate) : kErrNotImplemented; }

}  // namespace zk
