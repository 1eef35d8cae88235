// The host's own SuperBASIC keywords: the emulator's command line and environment, the
// screen limits, and starting or ending another emulator process.
#pragma once

#include "drivers/basic_extensions.h"

bas_err bas_scr_ylim();
bas_err bas_scr_xlim();
bas_err bas_getxarg();
bas_err bas_getxargc();
bas_err bas_fork();
bas_err bas_getxenv();
bas_err bas_release();
bas_err bas_kill();
int do_fork();
// What Fork_KAVO answers for fork()'s result: 0 in the child, the negative result of a fork
// that failed, in the parent the child's pid when it is a SuperBASIC integer and else 1.
int fork_answer(int pid);
