// The emulator as a host process: the flags its signal handlers raise, the child processes it
// starts, and its orderly end.
#pragma once

#include <sys/types.h>

#include <csignal>

extern const char* const zk_version;  // "0.50"
extern const char* const zk_release;  // "2017-02-19"

// One per live child started through zk_fork, newest first.
struct cleanup_entry {
    void (*cleanup)(pid_t pid, unsigned long id, int status);
    unsigned long id;
    pid_t pid;
    cleanup_entry* next;
};

// The flags the signal handlers raise and the children to reap.
struct HostProcess {
    volatile sig_atomic_t quit = 0;           // leave the run loop and shut down
    volatile sig_atomic_t reap_children = 0;  // a child has exited: reap at the end of the chunk
    volatile sig_atomic_t dialog_pid = 0;     // pid of the dialog program, 0 none, -1 it failed
    cleanup_entry* children = nullptr;        // the live children, newest first
};

// The one process. A global because signal handlers write it.
extern HostProcess host_process;

// Orderly shutdown: stops the dialog program, runs the registered exit work, exit(err).
[[noreturn]] void cleanup(int err);
// fork(); in the parent a positive pid is registered with its exit callback, which the run
// loop calls once after reaping the child. Returns as fork() does.
pid_t zk_fork(void (*cleanup)(pid_t pid, unsigned long id, int status), unsigned long id);
// Reaps exited children and calls their callbacks (the run loop does it when host_process.reap_children is set).
void reap_children();
