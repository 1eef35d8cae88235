// Start-up, the run loop, shutdown and the child processes started on the way.
#pragma once

#include <sys/types.h>

#include <csignal>

extern char** argv;                  // the command line, kept by main
extern volatile sig_atomic_t QLdone;      // leave the run loop and shut down
extern volatile sig_atomic_t run_reaper;  // a child has exited: reap at the end of the chunk
extern volatile sig_atomic_t HasDialog;   // pid of the dialog program, 0 none, -1 it failed

extern const char* const kavo_version;  // "0.50"
extern const char* const kavo_release;  // "2017-02-19"

// One per live child started through zk_fork, newest first.
struct cleanup_entry {
    void (*cleanup)(pid_t pid, unsigned long id, int status);
    unsigned long id;
    pid_t pid;
    cleanup_entry* next;
};
extern cleanup_entry* cleanup_list;

// Builds the machine; fatal conditions end the process.
void kavoInit();
// The run loop; never returns.
[[noreturn]] void QLRun();
// Orderly shutdown and exit(err).
[[noreturn]] void cleanup(int err);
// fork(); in the parent a positive pid is registered with its exit callback, which the run
// loop calls once after reaping the child. Returns as fork() does.
pid_t zk_fork(void (*cleanup)(pid_t pid, unsigned long id, int status), unsigned long id);
// Reaps exited children and calls their callbacks (the run loop does it when run_reaper is set).
void reap_children();
