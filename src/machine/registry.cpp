// The registration lists of the machine.
#include "machine/registry.h"

#include <vector>

#include "core/Init.h"

namespace zk {
namespace {

// The family limits where an entry is installed: Qdos entries are left out under Minerva, Minerva
// entries under anything else, and other values go in either way.
struct HostRoutine {
    uint16_t opcode;
    Task routine;
    RomFamily family;
};

// Function-local statics: registration may run before any other static is built.
std::vector<HostRoutine>& host_routines()
{
    static std::vector<HostRoutine> list;
    return list;
}

// kLists sizes the array in tasks(), so a new list goes before it.
enum List { kTick, kHousekeeping, kBeforeFork, kFork, kExit, kLists };

struct RomInitTask {
    RomInitStep step;
    Task task;
};

std::vector<RomInitTask>& rom_init_tasks()
{
    static std::vector<RomInitTask> list;
    return list;
}

std::vector<Task>& tasks(List which)
{
    static std::vector<Task> lists[kLists];
    return lists[which];
}

// Null tasks are dropped here, which lets run() call entries unchecked.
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
    host_routines().push_back({opcode, routine, family});
}

void add_tick_task(Task task) { add(kTick, task); }
void add_housekeeping_task(Task task) { add(kHousekeeping, task); }
void add_rom_init_task(RomInitStep step, Task task)
{
    if (task) rom_init_tasks().push_back({step, task});
}
void add_before_fork_task(Task task) { add(kBeforeFork, task); }
void add_fork_task(Task task) { add(kFork, task); }
void add_exit_task(Task task) { add(kExit, task); }

// Entries go in by registration order, so the later of two for one opcode wins; one registered
// afterwards has no effect until the next call.
void install_host_routines(bool minerva)
{
    for (const HostRoutine& r : host_routines()) {
        if (r.family == RomFamily::Qdos && minerva) continue;
        if (r.family == RomFamily::Minerva && !minerva) continue;
        handler_table[r.opcode] = r.routine;
    }
}

void run_tick_tasks() { run(kTick); }
void run_housekeeping_tasks() { run(kHousekeeping); }
void run_rom_init_tasks()
{
    // One pass per step, in enum order, keeping registration order within a step. Keywords must
    // stay the highest step, since a higher one would never run.
    for (int step = 0; step <= static_cast<int>(RomInitStep::Keywords); ++step) {
        auto& list = rom_init_tasks();
        for (size_t i = 0; i < list.size(); ++i)
            if (static_cast<int>(list[i].step) == step) list[i].task();
    }
}
void run_before_fork_tasks() { run(kBeforeFork); }
void run_fork_tasks() { run(kFork); }

void run_exit_tasks()
{
    auto& list = tasks(kExit);
    // Last registered runs first: three tasks run as 2, 1, 0. Testing before decrementing keeps
    // the unsigned index from wrapping on an empty list.
    for (size_t i = list.size(); i-- > 0;) list[i]();
}

// Empties the lists only; routines already in handler_table stay there.
void reset_registry()
{
    host_routines().clear();
    rom_init_tasks().clear();
    for (int i = 0; i < kLists; ++i) tasks(static_cast<List>(i)).clear();
}

}  // namespace zk
