// Small host services: the library directory, the manual browser, opening files with "~", the
// zero-wait readiness test of a descriptor.
#pragma once

#include <sys/types.h>

#include <string>

// The program's library directory, or null.
const char* zk_findx(const char* name);
// Runs a helper program of the library directory with one argument (or none), without a
// shell, and waits for it; false when it could not be started.
bool run_helper(const std::string& program, const char* arg);
// Option -??: runs the manual browser and exits.
[[noreturn]] void browse_manuals();

// open(); a name beginning with "~" is tried again with $HOME in its place.
int impopen(const char* name, int flags, mode_t mode);
// 1 if fd is ready for reading (mode 0), writing (1) or has an exceptional condition (2).
int check_pend(int fd, int mode);
