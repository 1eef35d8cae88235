// The host keywords of SuperBASIC: command line, environment, screen size, release, ending
// and forking the emulator.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/host_keywords.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "drivers/basic_extensions.h"
#include "drivers/device_driver.h"
#include "host/settings.h"
#include "hw/ipc_keyboard.h"
#include "qdos/registry.h"
#include "host/signals.h"

namespace {

void ret_text(const char* s) { bas_retstr(static_cast<int>(std::strlen(s)), s); }

// Arguments after the options.
int plain_args() { return settings.argc - settings.first_argument; }

}  // namespace

bas_err bas_scr_ylim()
{
    if (bas_argcount() != 0) return QERR_BP;
    bas_retint(qlscreen.yres);
    return 0;
}

bas_err bas_scr_xlim()
{
    if (bas_argcount() != 0) return QERR_BP;
    bas_retint(qlscreen.xres);
    return 0;
}

bas_err bas_getxargc()
{
    if (bas_argcount() != 0) return QERR_BP;
    bas_retint(plain_args() + 1);
    return 0;
}

bas_err bas_getxarg()
{
    int32_t n;
    if (bas_argcount() != 1 || bas_getln(&n) != 0) return QERR_BP;
    if (n == 0) {
        ret_text(settings.argv[0]);
    } else if (n > 0 && n <= plain_args()) {
        ret_text(settings.argv[settings.first_argument + n - 1]);
    } else {
        ret_text("");
    }
    return 0;
}

bas_err bas_getxenv()
{
    std::string name;
    if (bas_argcount() != 1 || !bas_getstr(&name)) return QERR_BP;
    const char* value = std::getenv(name.c_str());
    ret_text(value ? value : "");
    return 0;
}

bas_err bas_release()
{
    if (bas_argcount() != 0) return QERR_BP;
    ret_text(zk_release);
    return 0;
}

bas_err bas_kill()
{
    int32_t status = 0;
    if (bas_argcount() > 1) return QERR_BP;
    if (bas_getln(&status) != 0) status = 0;
    std::printf("\nexiting KAVO: Kill_KAVO %d\n\n", status);
    cleanup(status);
}

bas_err bas_fork()
{
    if (bas_argcount() != 0) return QERR_BP;
    bas_retint(fork_answer(do_fork()));
    return 0;
}

int fork_answer(int pid)
{
    // A SuperBASIC integer is a signed word: a pid beyond it must not turn into 0, which is
    // the child's answer, or a negative number, which is a failed fork.
    constexpr int kLargestInteger = 32767;
    return pid > kLargestInteger ? 1 : pid;
}

// A forked copy of the emulator is a child like the others: when it ends, the run loop reaps
// it without a word on the QL's output.
static void forked_copy_ended(pid_t, unsigned long, int) {}

int do_fork()
{
    std::fflush(stdout);  // or the child would print what the parent had buffered
    zk::run_before_fork_tasks();
    pid_t pid = zk_fork(forked_copy_ended, 0);
    if (pid < 0) {
        std::perror("sorry, could not fork");
        return pid;
    }
    if (pid == 0) {
        // Interval timers are not inherited: the child needs its own 50 Hz tick.
        init_timers();
        // Open files and the window are the child's own from here.
        zk::run_fork_tasks();
    }
    // Neither copy may believe a key is still held down.
    clear_keyboard_state();
    return pid;
}
