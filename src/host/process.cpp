/*
 * Children started by zk_fork stay listed in host_process until reap_children collects them and
 * runs their callbacks; cleanup ends the process.
 */
#include "host/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "host/tasks.h"

HostProcess host_process;

const char* const zk_version = "0.50";
const char* const zk_release = "2017-02-19";

void reap_children()
{
    int status;
    pid_t pid;
    // One raised flag can stand for several exits, so this loops until none is left.
    while ((pid = wait3(&status, WNOHANG, nullptr)) > 0) {
        cleanup_entry** link = &host_process.children;
        while (*link && (*link)->pid != pid) link = &(*link)->next;
        // A child nobody registered (a forked copy of the emulator, a helper run and waited
        // for elsewhere) only needs reaping.
        if (!*link) continue;
        // Unlinked before the callback runs, so one that calls zk_fork finds the list intact.
        std::unique_ptr<cleanup_entry> entry(*link);
        *link = entry->next;
        entry->cleanup(pid, entry->id, status);
    }
}

void cleanup(int err)
{
    // A pid of 0 or -1 would make kill signal many processes, not one.
    if (host_process.dialog_pid > 0) kill(host_process.dialog_pid, SIGINT);
    zk::run_exit_tasks();
    std::exit(err);
}

pid_t zk_fork(void (*cleanup)(pid_t pid, unsigned long id, int status), unsigned long id)
{
    pid_t pid = fork();
    if (pid > 0) host_process.children = new cleanup_entry{cleanup, id, pid, host_process.children};
    return pid;
}
