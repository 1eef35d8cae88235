// Signals, the 50 Hz timer, idling and the fatal-error report.
//
// The emulator has one thread. Every signal handler only sets a flag; the work of a timer
// tick is done by the machine's dosignal, which the execution loop calls between
// instructions, so the emulated machine is never touched from signal context. The one
// exception is the fatal report, the registered crash reports, which must say what the
// machine was doing when the host fault hit.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "cpu/cpu.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "host/tasks.h"
#include "host/settings.h"
#include "host/install_paths.h"
#include "host/signals.h"

Ticks ticks;
static int fat_int_called = 0;  // fatal signals seen
static int rombreak = 0;        // 1 while the ROM area is writable for breakpoints

namespace {

constexpr long kTickMicros = 20000;  // 50 Hz, the QL's frame rate
constexpr int kMinIdleHog = 20000;
constexpr int kMinIdleIdle = 5;
constexpr uint32_t kRomTop = 0x18000;

bool timer_running = false;

void install(int sig, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER lets a fault during the fatal report reach the handler again (status 45);
    // SA_RESTART keeps the 50 Hz timer from breaking host calls that were in progress, such
    // as a write to a slow pipe on standard output.
    sa.sa_flags = SA_NODEFER | SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void cleanup_dialog(pid_t /*pid*/, unsigned long /*id*/, int /*status*/) {}

// Blocks `set`, waits with sigsuspend while `busy()` says so, restores the mask. Testing with
// the signals blocked and waiting atomically means a signal between test and wait is not lost.
template <typename Busy>
void suspend_while(const sigset_t& set, Busy busy)
{
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    sigset_t during = old;
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&set, s) == 1) sigdelset(&during, s);
    while (busy()) sigsuspend(&during);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void ontsignal(int /*sig*/)
{
    doPoll = 1;
    ticks.sched_passes = 0;
    ticks.serial = (ticks.serial + 1) & 0x3FFFFFFF;
}

void signalTimer(int /*sig*/)
{
    doPoll = 1;
    ticks.sched_passes = 0;
}

void oncc(int /*sig*/)
{
    // Said once: a second signal (or a stop request) while the emulator is already ending,
    // say while the shutdown waits for a child, changes nothing.
    if (host_process.quit) return;
    host_process.quit = 1;
    static const char msg[] = "exiting\n";
    // write(), not stdio: this runs in signal context.
    ssize_t r = write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)r;
}

void InitDialogErr(int /*sig*/) { host_process.dialog_pid = -1; }

void sigchld_handler(int /*sig*/) { host_process.reap_children = 1; }

void on_fat_int(int sig)
{
    if (fat_int_called == 1) _exit(45);
    if (fat_int_called > 1) kill(getpid(), SIGKILL);
    ++fat_int_called;
    alarm(0);
    std::printf("Terminate on signal %d\n", sig);
    std::printf("This may be due to an internal error,\na feature not emulated or an 68000 exception\n"
                "that typically occurs only when QDOS is unrecoverably\nout of control\n");
    std::printf("FATAL error, PC may not be displayed correctly\n");
    zk::run_crash_report_tasks();
    cleanup(44);
}

void init_signals()
{
    for (int sig = 1; sig <= 12; ++sig) install(sig, oncc);  // SIGKILL simply refuses
    install(SIGTERM, oncc);  // kill's default: the same orderly end as an interrupt
    signal(SIGPIPE, SIG_IGN);
    install(SIGALRM, ontsignal);
    install(SIGSEGV, on_fat_int);
    install(SIGBUS, on_fat_int);
    install(SIGILL, on_fat_int);
    install(SIGQUIT, on_fat_int);

    struct sigaction sa {};
    sa.sa_handler = InitDialogErr;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER | SA_RESTART;
    if (sigaction(SIGUSR1, &sa, nullptr) != 0) perror("could not redefine SIGUSR1\n");
    install(SIGCHLD, sigchld_handler);
}

void init_timers()
{
    struct itimerval it {};
    it.it_value.tv_usec = kTickMicros;
    it.it_interval.tv_usec = kTickMicros;
    setitimer(ITIMER_REAL, &it, nullptr);
    timer_running = true;
}

void wait_for_tick()
{
    if (!timer_running) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    suspend_while(set, [] { return ticks.sched_passes != 0 && !host_process.quit; });
}

void wait_for_next_tick(sig_atomic_t seen)
{
    if (!timer_running) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    suspend_while(set, [seen] { return ticks.serial == seen && !host_process.quit; });
}

void wait_while_stopped()
{
    if (!timer_running) return;
    // Every signal that can change what the run loop does next ends the wait.
    sigset_t set;
    sigfillset(&set);
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&set, s);
    suspend_while(set, [] { return cpu.stopped && !doPoll && !host_process.quit && !host_process.reap_children; });
}

int toggle_hog(int val)
{
    if (val < 0) return settings.cpu_hog;
    settings.cpu_hog = static_cast<short>(val);
    ticks.idle_passes = val ? kMinIdleHog : kMinIdleIdle;
    return val;
}

int allow_rom_break(int flag)
{
    if (flag < 0) return rombreak;
    set_page_kind(0, kRomTop, flag ? kPageRam : kPageRom);
    rombreak = flag ? 1 : 0;
    return rombreak;
}

void ChangedMemory(uint32_t from, uint32_t to)
{
    if (to > from) host_wrote(from, to - from);
    if (!screen_changes.scrModTable) return;
    uint32_t lo = from > qlscreen.zk_lo ? from : qlscreen.zk_lo;
    uint32_t hi = to < qlscreen.zk_hi ? to : qlscreen.zk_hi;
    if (lo >= hi) return;
    uint32_t first = (lo - qlscreen.zk_lo) >> kPageShift;
    uint32_t last = (hi - 1 - qlscreen.zk_lo) >> kPageShift;
    for (uint32_t i = first; i <= last; ++i) screen_changes.scrModTable[i] = 1;
}



pid_t InitDialog()
{
    if (settings.parent_window || !zkpaths::install_dir || !zkpaths::dialog_program) return 0;
    std::string path = join_path(zkpaths::install_dir, zkpaths::dialog_program);
    if (access(path.c_str(), R_OK | X_OK) != 0) return 0;
    std::string self = std::to_string(getpid());
    pid_t pid = zk_fork(cleanup_dialog, 0);
    if (pid == 0) {
        execl(path.c_str(), path.c_str(), self.c_str(), static_cast<char*>(nullptr));
        perror("Sorry, could not exec() GUI");
        _exit(0);
    }
    return pid > 0 ? pid : 0;
}
