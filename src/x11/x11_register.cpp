#include "x11/x11_register.h"

#include "core/startup.h"
#include "core/vm.h"
#include "machine/config.h"
#include "machine/registry.h"
#include "machine/rom.h"
#include "x11/screen_patch.h"
#include "x11/x.h"
#include "x11/xipc.h"
#include "x11/xqlmouse.h"

namespace {

void poll_window()
{
    if (!script && !QLdone) process_events();
}

void close_window()
{
    cleanup_ipc();
    if (!script && !xbreak) x_screen_close();
}

// A forked copy opens a window of its own and shows the whole screen in it.
void reopen_window()
{
    if (script) return;
    x_screen_open(1);
    for (int i = 0; i < sct_size; ++i) scrModTable[i] = 1;
    FlushDisplay();
}

}  // namespace

void x11_register()
{
    zk::add_host_routine(kOpScheduler, SchedulerCmd);
    zk::add_rom_init_task(zk::RomInitStep::Screen, init_xscreen);
    zk::add_rom_init_task(zk::RomInitStep::Scheduler, SchedInit);
    zk::add_tick_task(poll_window);
    zk::add_housekeeping_task(process_ipc);
    zk::add_fork_task(reopen_window);
    zk::add_fork_task(ipc_after_fork);
    zk::add_exit_task(close_window);
}
