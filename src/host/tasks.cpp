// The lists of work that knows nothing of the QL.
#include "host/tasks.h"

namespace zk {
namespace {

// These empty types only select a list: each one passed to `registered` gives a separate static
// vector, though all of them hold the same Task type.
struct TickTasks {};
struct HousekeepingTasks {};
struct BeforeForkTasks {};
struct ForkTasks {};
struct ExitTasks {};
struct CrashReportTasks {};

template <class Kind> void add(Task task)
{
    // A null task is dropped here because the run loops call each entry untested. Duplicates are
    // kept and run once per registration.
    if (task) registered<Kind>().push_back(task);
}

}  // namespace

void add_tick_task(Task task) { add<TickTasks>(task); }
void add_housekeeping_task(Task task) { add<HousekeepingTasks>(task); }
void add_before_fork_task(Task task) { add<BeforeForkTasks>(task); }
void add_fork_task(Task task) { add<ForkTasks>(task); }
void add_exit_task(Task task) { add<ExitTasks>(task); }
void add_crash_report_task(Task task) { add<CrashReportTasks>(task); }

void run_tick_tasks() { run_in_order(registered<TickTasks>()); }
void run_housekeeping_tasks() { run_in_order(registered<HousekeepingTasks>()); }
void run_before_fork_tasks() { run_in_order(registered<BeforeForkTasks>()); }
void run_fork_tasks() { run_in_order(registered<ForkTasks>()); }
void run_crash_report_tasks() { run_in_order(registered<CrashReportTasks>()); }

void run_exit_tasks()
{
    auto& list = registered<ExitTasks>();
    // The test comes before the decrement, so three entries run as 2, 1, 0 and an empty list runs
    // nothing. Work that an exit task registers lands behind the index and is not run.
    for (size_t i = list.size(); i-- > 0;) list[i]();
}

void reset_tasks()
{
    registered<TickTasks>().clear();
    registered<HousekeepingTasks>().clear();
    registered<BeforeForkTasks>().clear();
    registered<ForkTasks>().clear();
    registered<ExitTasks>().clear();
    registered<CrashReportTasks>().clear();
}

}  // namespace zk
