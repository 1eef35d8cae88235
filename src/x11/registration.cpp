#include "x11/registration.h"

#include "host/process.h"
#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "host/settings.h"
#include "qdos/registry.h"
#include "qdos/rom_patch.h"
#include "qdos/abi.h"
#include "qdos/traps.h"
#include "x11/large_screen.h"
#include "x11/window.h"
#include "x11/control_socket.h"
#include "x11/pointer.h"

namespace {

// The first pointer-information call is where a freshly loaded Pointer Environment learns the
// screen geometry.
void watch_pointer_info()
{
    if (!ql_pointer.has_ptr && cpu.reg[0] == qdos::kIopPinf) XPatchPTRENV();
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
    for (int i = 0; i < screen_changes.sct_size; ++i) screen_changes.scrModTable[i] = 1;
    FlushDisplay();
}

}  // namespace

void x11_register()
{
    zk::add_host_routine(kOpScheduler, SchedulerCmd);
    zk::add_rom_init_task(zk::RomInitStep::Screen, init_xscreen);
    zk::add_rom_init_task(zk::RomInitStep::Scheduler, SchedInit);
    zk::add_rom_init_task(zk::RomInitStep::Scheduler, x_title_from_rom);
    zk::add_trap3_task(watch_pointer_info);
    zk::add_tick_task(poll_window);
    zk::add_housekeeping_task(process_ipc);
    zk::add_fork_task(reopen_window);
    zk::add_fork_task(ipc_after_fork);
    zk::add_exit_task(close_window);
}
