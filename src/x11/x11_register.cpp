#include "x11/x11_register.h"

#include "machine/process.h"
#include "core/cpu.h"
#include "core/vm.h"
#include "machine/QL_config.h"
#include "machine/registry.h"
#include "machine/rom_patch.h"
#include "machine/QLtraps.h"
#include "x11/QL_screen.h"
#include "x11/x.h"
#include "x11/xipc.h"
#include "x11/xqlmouse.h"

namespace {

// The first pointer-information call is where a freshly loaded Pointer Environment learns the
// screen geometry.
void watch_pointer_info()
{
    if (!ql_pointer.has_ptr && reg[0] == 0x70) XPatchPTRENV();
}

void poll_window()
{
    if (!settings.script && !host_process.quit) process_events();
}

void close_window()
{
    cleanup_ipc();
    if (!settings.script && !host_window.connection_lost) x_screen_close();
}

// A forked copy opens a window of its own and shows the whole screen in it.
void reopen_window()
{
    if (settings.script) return;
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
    zk::add_rom_init_task(zk::RomInitStep::Scheduler, x_title_from_rom);
    trap3_watch = watch_pointer_info;
    zk::add_tick_task(poll_window);
    zk::add_housekeeping_task(process_ipc);
    zk::add_fork_task(reopen_window);
    zk::add_fork_task(ipc_after_fork);
    zk::add_exit_task(close_window);
}
