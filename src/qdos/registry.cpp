// The registration lists of the machine.
#include "qdos/registry.h"

#include <vector>

#include "cpu/instruction_table.h"
#include "qdos/errors.h"

namespace zk {
namespace {

struct HostRoutine {
    uint16_t opcode;
    Task routine;
    RomFamily family;
};

// Each kind of registration in its own list. Function-local statics: registration may run
// before any other static is built.
template <class T> std::vector<T>& registered()
{
    static std::vector<T> list;
    return list;
}

enum List { kTick, kHousekeeping, kBeforeFork, kFork, kExit, kTrap3, kLists };

struct RomInitTask {
    RomInitStep step;
    Task task;
};

std::vector<Task>& tasks(List which)
{
    static std::vector<Task> lists[kLists];
    return lists[which];
}

void add(List which, Task task)
{
    if (task) tasks(which).push_back(task);
}

void run(List which)
{
    // A task may register more work; an index survives the list growing.
    auto& list = tasks(which);
    for (size_t i = 0; i < list.size(); ++i) list[i]();
}

}  // namespace

void add_host_routine(uint16_t opcode, Task routine, RomFamily family)
{
    registered<HostRoutine>().push_back({opcode, routine, family});
}

void add_tick_task(Task task) { add(kTick, task); }
void add_housekeeping_task(Task task) { add(kHousekeeping, task); }
void add_rom_init_task(RomInitStep step, Task task)
{
    if (task) registered<RomInitTask>().push_back({step, task});
}
void add_before_fork_task(Task task) { add(kBeforeFork, task); }
void add_fork_task(Task task) { add(kFork, task); }
void add_exit_task(Task task) { add(kExit, task); }
void add_trap3_task(Task task) { add(kTrap3, task); }
void add_baud_rate_handler(BaudRateHandler handler)
{
    if (handler) registered<BaudRateHandler>().push_back(handler);
}
void add_beep_sink(BeepSink sink)
{
    if (sink) registered<BeepSink>().push_back(sink);
}

void install_host_routines(bool minerva)
{
    for (const HostRoutine& r : registered<HostRoutine>()) {
        if (r.family == RomFamily::Qdos && minerva) continue;
        if (r.family == RomFamily::Minerva && !minerva) continue;
        handler_table[r.opcode] = r.routine;
    }
}

void run_tick_tasks() { run(kTick); }
void run_housekeeping_tasks() { run(kHousekeeping); }
void run_rom_init_tasks()
{
    for (int step = 0; step <= static_cast<int>(RomInitStep::Keywords); ++step) {
        auto& list = registered<RomInitTask>();
        for (size_t i = 0; i < list.size(); ++i)
            if (static_cast<int>(list[i].step) == step) list[i].task();
    }
}
void run_before_fork_tasks() { run(kBeforeFork); }
void run_fork_tasks() { run(kFork); }

void run_exit_tasks()
{
    auto& list = tasks(kExit);
    for (size_t i = list.size(); i-- > 0;) list[i]();
}

void run_trap3_tasks() { run(kTrap3); }

int baud_rate_call(int rate)
{
    auto& list = registered<BaudRateHandler>();
    if (list.empty()) return QERR_NI;
    int result = 0;
    for (BaudRateHandler handler : list) {
        int e = handler(rate);
        if (e && !result) result = e;
    }
    return result;
}

void play_beep(const BeepTone* tone)
{
    for (BeepSink sink : registered<BeepSink>()) sink(tone);
}

void reset_registry()
{
    registered<HostRoutine>().clear();
    registered<RomInitTask>().clear();
    registered<BaudRateHandler>().clear();
    registered<BeepSink>().clear();
    for (int i = 0; i < kLists; ++i) tasks(static_cast<List>(i)).clear();
}

}  // namespace zk
