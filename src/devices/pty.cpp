// The PTY device: a host program on a pseudo-terminal, its terminal a QL channel.
//
// The emulator keeps only the master side. The slave is opened before the program is
// started, so that no byte the QL writes meets a terminal nobody holds, and is closed in
// the emulator as soon as the program has its own: when the program and everything it
// started have gone, the master is hung up, and the channel reaches its end of file.
#include "devices/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drivers/device_names.h"
#include "devices/channel_names.h"
#include "host/process.h"
#include "devices/line_io.h"
#include "devices/pty_command.h"
#include "host/settings.h"

PtyChannels pty_channels;

namespace {

// The programs started here that have not been reaped yet, whether or not their channel
// is still open.
std::vector<pid_t>& pty_children = *new std::vector<pid_t>;

constexpr int kExecWaitMs = 5000;

void close_fd(int* fd)
{
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

void forget_child(pid_t pid) { std::erase(pty_children, pid); }

bool child_alive(pid_t pid) { return std::find(pty_children.begin(), pty_children.end(), pid) != pty_children.end(); }

// Signals that zk catches or ignores go back to their defaults in the program.
void default_signals()
{
    for (int s : {SIGCHLD, SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU})
        std::signal(s, SIG_DFL);
}

void write_all(int fd, const char* s)
{
    size_t n = std::strlen(s);
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// In the child: the terminal becomes the program's controlling terminal and its standard
// streams, then the program runs. The exec's failure goes back through report_fd.
[[noreturn]] void run_program(FakeTerm w, char** args, int report_fd, const sigset_t* mask)
{
    default_signals();
    ::sigprocmask(SIG_SETMASK, mask, nullptr);
    if (::setsid() < 0) write_all(2, "failed to set process group\n");
    int tty = ::open(w->tname.c_str(), O_RDWR);
    if (tty < 0) {
        int e = errno;
        (void)::write(report_fd, &e, sizeof e);
        _exit(126);
    }
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(tty, std_fd);
    // Everything else of the emulator stays behind, except the report pipe, which closes
    // itself when the program starts.
    if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(report_fd) + 1, ~0u, 0);
    if (report_fd < 3) _exit(126);
    ::setenv("TERM", w->term_type.c_str(), 1);
    // The group first: once the user id is given up, the group can no longer be changed.
    if (::setgid(w->gid) != 0 || ::setuid(w->uid) != 0) {
        int e = errno;
        (void)::write(report_fd, &e, sizeof e);
        _exit(126);
    }
    ::execvp(args[0], args);
    int e = errno;
    (void)::write(report_fd, &e, sizeof e);
    write_all(1, "### pty error message: Couldn't exec ");
    write_all(1, args[0]);
    write_all(1, "\t ###\n");
    _exit(127);
}

// Waits for the program to start: the pipe closes when the exec has happened, or brings
// its errno. Returns 0 or that errno.
int exec_result(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExecWaitMs);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) return 0;  // slow to start, but no failure seen
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    int e = 0;
    ssize_t n;
    do n = ::read(fd, &e, sizeof e);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

int qdos_error_of(int err)
{
    if (err == ENOENT) return QERR_NF;
    errno = err;
    return zkaperr();
}

}  // namespace

int pty_init(int /*drv*/, uint32_t /*linkage*/) { return 0; }

int pty_test(int /*drv*/, uint32_t name) { return decode_name(name, &pty_name, pty_channels.name); }

int pty_open(int /*drv*/, void** priv)
{
    auto* sd = new (std::nothrow) SERDEV;
    if (!sd) return QERR_OM;
    sd->parity = 0;
    sd->hshake = -1;
    sd->xlate = pty_channels.name[1].i;
    sd->baud = 115200;
    int job_control = static_cast<int>(pty_channels.name[0].i);
    const char* command = pty_channels.name[2].s;
    int err = 0;
    FakeTerm w = fake_tty_open(command && *command ? command : nullptr, &err);
    if (!w) {
        delete sd;
        return err;
    }
    w->sd = sd;
    w->job_control = job_control;
    w->next = pty_channels.list;
    pty_channels.list = w;
    sd->fd = w->master;
    sd->w = w;
    *priv = sd;
    return 0;
}

void pty_close(int /*drv*/, void* priv)
{
    auto* sd = static_cast<SERDEV*>(priv);
    FakeTerm w = sd->w;
    sd->fd = -1;  // the master is the pseudo-terminal's to close
    if (w) {
        fake_tty_close(w);
        if (w->job_control == kJobInterrupt && w->pid > 0 && child_alive(w->pid)) ::kill(w->pid, SIGINT);
        for (FakeTerm* link = &pty_channels.list; *link; link = &(*link)->next) {
            if (*link == w) {
                *link = w->next;
                break;
            }
        }
        delete w;
    }
    delete sd;
}

void pty_cleanup(pid_t pid, unsigned long /*id*/, int /*status*/)
{
    forget_child(pid);
    for (FakeTerm w = pty_channels.list; w; w = w->next) {
        if (w->pid != pid) continue;
        if (w->job_control != kJobIgnore && w->sd) w->sd->killed = 1;
        w->pid = -1;
    }
}

FakeTerm fake_tty_open(const char* command, int* err)
{
    auto* w = new (std::nothrow) _FakeRec;
    if (!w) {
        *err = QERR_OM;
        return nullptr;
    }
    if (command) {
        w->command_args = pty_command_words(command);
    }
    if (w->command_args.empty()) w->command_args = {"/bin/sh"};
    w->command = w->command_args[0];

    *err = QERR_NO;
    w->master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (w->master < 0) {
        *err = zkaperr();
        delete w;
        return nullptr;
    }
    ::fcntl(w->master, F_SETFD, FD_CLOEXEC);
    ::fcntl(w->master, F_SETFL, ::fcntl(w->master, F_GETFL) | O_NONBLOCK);
    if (::grantpt(w->master) < 0) std::perror("Granting PTY\n");
    if (::unlockpt(w->master) < 0) std::perror("Unlocking PTY\n");
    const char* name = ::ptsname(w->master);
    if (!name) {
        fake_tty_close(w);
        delete w;
        return nullptr;
    }
    w->tname = name;
    if (verbose > 1) std::fprintf(stderr, "Using XOPEN pty %s\n", w->tname.c_str());
    w->slave = ::open(w->tname.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (w->slave < 0) {
        *err = zkaperr();
        fake_tty_close(w);
        delete w;
        return nullptr;
    }
    // The terminal passes the program's output as the program wrote it: no CR put before
    // each LF, so that a line arrives once in mode C and unchanged in raw mode.
    struct termios t {};
    if (::tcgetattr(w->slave, &t) == 0) {
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        (void)::tcsetattr(w->slave, TCSANOW, &t);
    }
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ws.ws_xpixel = 480;
    ws.ws_ypixel = 240;
    (void)::ioctl(w->slave, TIOCSWINSZ, &ws);

    int e = process_init(w);
    if (e < 0) {
        *err = e;
        fake_tty_close(w);
        delete w;
        return nullptr;
    }
    return w;
}

void fake_tty_close(FakeTerm w)
{
    close_fd(&w->master);
    close_fd(&w->slave);
}

int process_init(FakeTerm w)
{
    w->uid = ::getuid();
    w->gid = ::getgid();
    std::vector<char*> args;
    for (std::string& a : w->command_args) args.push_back(a.data());
    args.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) return zkaperr();
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    std::fflush(nullptr);  // nothing buffered may come out twice
    pid_t pid = zk_fork(pty_cleanup, 0);
    if (pid == 0) run_program(w, args.data(), report[1], &old);
    int fork_errno = errno;
    if (pid > 0) pty_children.push_back(pid);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return qdos_error_of(fork_errno);
    }
    w->pid = pid;
    int e = exec_result(report[0]);
    ::close(report[0]);
    // The program holds the terminal now (or has failed): the emulator lets go of it.
    close_fd(&w->slave);
    if (e) {
        if (verbose > 1) std::printf("PTY: cannot run %s: %s\n", w->command.c_str(), std::strerror(e));
        return qdos_error_of(e);
    }
    return 0;
}

void pty_forget_programs()
{
    pty_children.clear();
    for (FakeTerm w = pty_channels.list; w; w = w->next) w->pid = -1;
}

void pty_exit()
{
    for (FakeTerm w = pty_channels.list; w; w = w->next) fake_tty_close(w);
    for (pid_t pid : pty_children) {
        ::kill(-pid, SIGHUP);
        ::kill(pid, SIGHUP);
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!pty_children.empty() && std::chrono::steady_clock::now() < until) {
        for (size_t i = 0; i < pty_children.size();) {
            pid_t r = ::waitpid(pty_children[i], nullptr, WNOHANG);
            if (r == pty_children[i] || (r < 0 && errno == ECHILD)) {
                pty_children.erase(pty_children.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        if (!pty_children.empty()) ::usleep(10000);
    }
    for (pid_t pid : pty_children) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pty_children.clear();
}
