// Small host services: the library directory, the manual browser, opening files with "~", the
// zero-wait readiness test of a descriptor.
#pragma once

#include <sys/types.h>

// The program's library directory, or null.
const char* zk_findx(const char* name);
// Option -??: runs the manual browser and exits.
[[noreturn]] void browse_manuals();

// open(); a name beginning with "~" is tried again with $HOME in its place.
int impopen(const char* name, int flags, mode_t mode);
// 1 if fd is ready for reading (mode 0), writing (1) or has an exceptional condition (2).
int check_pend(int fd, int mode);
