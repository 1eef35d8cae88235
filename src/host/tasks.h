// Work that the layers above hand to the lower ones.
//
// A lower layer never calls up: where it must run work of the layers above at the right
// moment (a 20 ms tick, a forked copy, the end of the emulator), the upper layer registers
// that work here once at start-up and the lower layer runs every entry of the list. Every
// kind of registration, here and in the layers above, is a list made by the one template
// `registered`; the lists of this file hold work that knows nothing of the QL.
#pragma once

#include <cstddef>
#include <vector>

namespace zk {

using Task = void (*)();

// The list of registrations of one kind, named by Kind (an empty struct) and holding Items.
// A function-local static: registration may run before any other static is built.
template <class Kind, class Item = Task> std::vector<Item>& registered()
{
    static std::vector<Item> list;
    return list;
}

// Runs every task of a list in the order registered. A task may register more work; an
// index survives the list growing.
inline void run_in_order(std::vector<Task>& list)
{
    for (size_t i = 0; i < list.size(); ++i) list[i]();
}

// Work on every tick (before the frame interrupt is raised).
void add_tick_task(Task task);
// Work on every 27th tick.
void add_housekeeping_task(Task task);
// Work in the parent just before a forked copy is made, and in the child just after, each in
// the order registered.
void add_before_fork_task(Task task);
void add_fork_task(Task task);
// Work when the emulator ends, in the reverse order of registration.
void add_exit_task(Task task);
// Reports what the machine was doing when a fatal host signal hit, before the emulator ends.
void add_crash_report_task(Task task);

void run_tick_tasks();
void run_housekeeping_tasks();
void run_before_fork_tasks();
void run_fork_tasks();
void run_exit_tasks();
void run_crash_report_tasks();

// Forgets the work registered here (tests).
void reset_tasks();

}  // namespace zk
