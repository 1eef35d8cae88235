// The registration lists of the machine.
#include "qdos/registry.h"

#include <vector>

#include "cpu/instruction_table.h"
#include "hw/beeper.h"
#include "hw/zx8302.h"
#include "qdos/errors.h"

namespace zk {
namespace {

struct HostRoutine {
    uint16_t opcode;
    Task routine;
    RomFamily family;
};

struct RomInitTask {
    RomInitStep step;
    Task task;
};

// Empty tag that gives the TRAP #3 tasks, plain Task values, a list of their own.
struct Trap3Tasks {};

}  // namespace

void add_host_routine(uint16_t opcode, Task routine, RomFamily family)
{
    registered<HostRoutine, HostRoutine>().push_back({opcode, routine, family});
}

void add_rom_init_task(RomInitStep step, Task task)
{
    // Null tasks are dropped here because the run loop calls its entries unchecked.
    if (task) registered<RomInitTask, RomInitTask>().push_back({step, task});
}
void add_trap3_task(Task task)
{
    if (task) registered<Trap3Tasks>().push_back(task);
}
void add_baud_rate_handler(BaudRateHandler handler)
{
    if (handler) registered<BaudRateHandler, BaudRateHandler>().push_back(handler);
}

void install_host_routines(bool minerva)
{
    for (const HostRoutine& r : registered<HostRoutine, HostRoutine>()) {
        if (r.family == RomFamily::Qdos && minerva) continue;
        if (r.family == RomFamily::Minerva && !minerva) continue;
        // The list keeps duplicates; going through it in order lets the last fitting registration
        // win.
        handler_table[r.opcode] = r.routine;
    }
}

void run_rom_init_tasks()
{
    // One pass per step gives enum order whatever the order of registration; a step added after
    // Keywords would need this bound moved.
    for (int step = 0; step <= static_cast<int>(RomInitStep::Keywords); ++step) {
        auto& list = registered<RomInitTask, RomInitTask>();
        // Indexing, with the size read afresh, stays valid if a task registers another and the
        // list grows.
        for (size_t i = 0; i < list.size(); ++i)
            if (static_cast<int>(list[i].step) == step) list[i].task();
    }
}

void run_trap3_tasks() { run_in_order(registered<Trap3Tasks>()); }

int baud_rate_call(int rate)
{
    auto& list = registered<BaudRateHandler, BaudRateHandler>();
    if (list.empty()) return QERR_NI;
    int result = 0;
    for (BaudRateHandler handler : list) {
        // A failure does not stop the loop: with results 0, -15 and -19 all three handlers run and
        // -15 is returned.
        int e = handler(rate);
        if (e && !result) result = e;
    }
    return result;
}

void reset_registry()
{
    reset_tasks();
    registered<HostRoutine, HostRoutine>().clear();
    registered<RomInitTask, RomInitTask>().clear();
    registered<Trap3Tasks>().clear();
    registered<BaudRateHandler, BaudRateHandler>().clear();
    reset_beep_sinks();
    reset_frame_interrupt_tasks();
}

}  // namespace zk
