#include "hw/frame_tick.h"

#include "cpu/cpu.h"
#include "host/signals.h"
#include "host/tasks.h"
#include "hw/zx8302.h"

namespace {

constexpr int kHousekeepingTicks = 25;  // counted 0 to 26: every 27th tick, idle media and the control socket

}  // namespace

void dosignal()
{
    doPoll = 0;
    zk::run_tick_tasks();
    // A changed screen reaches the window at the latest on the sixth tick after a refresh.
    if (ticks.refresh_countdown >= 0) --ticks.refresh_countdown;
    if (ticks.refresh_countdown < 0) ticks.flush_screen = 1;
    if (ticks.housekeeping > kHousekeepingTicks) {
        ticks.housekeeping = 0;
        zk::run_housekeeping_tasks();
    } else {
        ++ticks.housekeeping;
    }
    FrameInt();
}
