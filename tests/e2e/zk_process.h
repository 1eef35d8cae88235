// Runs the real zk binary as a child process: arguments, environment, standard input, and
// optionally a signal after a delay. Collects standard output, standard error, the exit
// status and the child's CPU time. It can also run as another user, or be driven line by
// line while it runs (ZkChild).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/roms.h"
#include "time_scale.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstring>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ZkRun {
    std::vector<std::string> args;             // after the program name
    std::map<std::string, std::optional<std::string>> env;  // set, or removed with nullopt
    std::string input;                          // fed to standard input, then closed
    bool keep_input_open = false;               // keep standard input open until the end
    std::vector<std::pair<int, int>> signals;   // (milliseconds after the start, signal)
    // When set, the moments of `signals` count from the first time this holds instead of from
    // the start (checked while zk runs, every few milliseconds).
    std::function<bool()> signals_from;
    std::vector<int> cpu_samples_ms;            // read the child's CPU time at these moments
    int timeout_ms = 20000;                     // then SIGKILL (stretched by test_time::scale())
    std::string argv0 = "zk";
    std::optional<std::pair<uid_t, gid_t>> as_user;  // run as this user and group (needs root)
    std::string binary = ZK_BINARY;             // the program to run
};

struct ZkResult {
    bool exited = false;
    int status = -1;         // exit status when exited
    int term_signal = 0;     // the signal that ended it otherwise
    bool timed_out = false;
    std::string out, err;
    double cpu_seconds = 0;  // user + system time of the child
    double wall_seconds = 0;
    std::vector<double> cpu_samples;  // CPU seconds at the moments asked for (-1: not running)
};

// User + system time of a running process, from /proc; -1 if it cannot be read.
inline double proc_cpu_seconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The fields after the command name, which is in parentheses and may hold blanks.
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time a running process's main thread has spent on a processor, in seconds, as the scheduler
// counts it (nanoseconds, not the clock ticks of /proc/PID/stat); -1 if it cannot be read.
inline double proc_run_seconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    unsigned long long ns = 0;
    const int got = std::fscanf(f, "%llu", &ns);
    std::fclose(f);
    return got == 1 ? static_cast<double>(ns) / 1e9 : -1;
}

// Whether a running process has taken signal `sig` over: it catches or ignores it. A signal
// sent before that would meet the default action instead of the handler a test is about.
inline bool proc_takes_signal(pid_t pid, int sig)
{
    if (sig == SIGKILL || sig == SIGSTOP) return true;
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return true;  // gone: nothing to wait for
    char line[256];
    unsigned long long caught = 0, ignored = 0;
    while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "SigCgt: %llx", &caught);
        std::sscanf(line, "SigIgn: %llx", &ignored);
    }
    std::fclose(f);
    return ((caught | ignored) >> (sig - 1)) & 1;
}

// ZK_TEST_ENGINE runs every zk of the suite with that engine: the options that say so, to go
// first on zk's command line.
inline std::vector<std::string> test_engine_options()
{
    const char* e = std::getenv("ZK_TEST_ENGINE");
    if (!e || !*e) return {};
    return {"--engine", e};
}

// In the child after fork(): standard streams onto the pipes, environment, user, then zk,
// which starts with the default action for every signal whatever the test process ignores.
[[noreturn]] inline void zk_exec_child(const ZkRun& r, const int in[2], const int out[2], const int err[2])
{
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (const auto& [k, v] : r.env) {
        if (v) setenv(k.c_str(), v->c_str(), 1);
        else unsetenv(k.c_str());
    }
    if (r.as_user && (setgroups(0, nullptr) != 0 || setgid(r.as_user->second) != 0 || setuid(r.as_user->first) != 0))
        _exit(126);
    std::vector<char*> argv;
    std::string a0 = r.argv0;
    argv.push_back(a0.data());
    std::vector<std::string> args = test_engine_options();
    args.insert(args.end(), r.args.begin(), r.args.end());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(r.binary.c_str(), argv.data());
    _exit(127);
}

inline ZkResult run_zk(const ZkRun& r)
{
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) std::abort();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) zk_exec_child(r, in, out, err);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!r.input.empty()) {
        ssize_t w = write(in[1], r.input.data(), r.input.size());
        (void)w;
    }
    int input_fd = in[1];
    if (!r.keep_input_open) {
        close(input_fd);
        input_fd = -1;
    }

    ZkResult res;
    size_t next_signal = 0;
    double signal_base = r.signals_from ? -1 : 0;  // when the signal moments start counting
    size_t next_sample = 0;
    auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const int timeout_ms = test_time::scaled_ms(r.timeout_ms);
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (signal_base < 0 && r.signals_from()) signal_base = elapsed_ms();
        // A signal goes at its moment, but not before zk has taken it over, however slowly
        // zk starts on a loaded machine.
        if (next_signal < r.signals.size() && signal_base >= 0 &&
            elapsed_ms() - signal_base >= r.signals[next_signal].first &&
            proc_takes_signal(pid, r.signals[next_signal].second))
            kill(pid, r.signals[next_signal++].second);
        if (next_sample < r.cpu_samples_ms.size() && elapsed_ms() >= r.cpu_samples_ms[next_sample]) {
            res.cpu_samples.push_back(proc_cpu_seconds(pid));
            ++next_sample;
        }
        if (elapsed_ms() > timeout_ms && !res.timed_out) {
            kill(pid, SIGKILL);
            res.timed_out = true;
        }
        struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(p, 2, 10);
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(i == 0 ? out[0] : err[0]);
                (i == 0 ? out[0] : err[0]) = -1;
                --open_pipes;
                continue;
            }
            (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
        }
        if (out[0] < 0 && err[0] < 0) break;
    }
    if (input_fd >= 0) close(input_fd);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    res.wall_seconds = elapsed_ms() / 1000.0;
    res.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(status)) {
        res.exited = true;
        res.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        res.term_signal = WTERMSIG(status);
    }
    return res;
}

// A zk run that the test talks to while it goes on: started at construction, fed lines on
// standard input, its standard output read until a given line appears; finish() closes the
// input and collects the rest as run_zk does. A child still running at destruction is killed.
// Of ZkRun it takes the arguments, environment, user and first input; signals, CPU samples
// and the time limit are run_zk's alone.
class ZkChild {
public:
    explicit ZkChild(const ZkRun& r)
    {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) std::abort();
        signal(SIGPIPE, SIG_IGN);
        start_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) zk_exec_child(r, in, out, err);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        fds_[0] = out[0];
        fds_[1] = err[0];
        send(r.input);
    }
    ~ZkChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, fds_[0], fds_[1]})
            if (fd >= 0) close(fd);
    }
    ZkChild(const ZkChild&) = delete;
    ZkChild& operator=(const ZkChild&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return res_.out; }
    const std::string& err() const { return res_.err; }

    void send(const std::string& text)
    {
        if (in_ >= 0 && !text.empty()) {
            ssize_t w = write(in_, text.data(), text.size());
            (void)w;
        }
    }
    // Reads the output until `line` appears once more than all earlier calls for the same
    // line have consumed; false when it did not come within the time (stretched by
    // test_time::scale()) or zk ended.
    bool wait_for_line(const std::string& line, int timeout_ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::scaled_ms(timeout_ms));
        while (true) {
            if (count_lines(line) > seen_[line]) {
                ++seen_[line];
                return true;
            }
            if (std::chrono::steady_clock::now() >= until || (fds_[0] < 0 && fds_[1] < 0)) return false;
            pump(10);
        }
    }
    // Reads whatever output is there for `ms` milliseconds.
    void pump(int ms)
    {
        struct pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        poll(p, 2, ms);
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds_[i]);
                fds_[i] = -1;
                continue;
            }
            (i == 0 ? res_.out : res_.err).append(buf, static_cast<size_t>(n));
        }
    }
    ZkResult finish(int timeout_ms = 20000)
    {
        if (in_ >= 0) close(in_);
        in_ = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::scaled_ms(timeout_ms));
        while (fds_[0] >= 0 || fds_[1] >= 0) {
            if (std::chrono::steady_clock::now() >= until && !res_.timed_out) {
                kill(pid_, SIGKILL);
                res_.timed_out = true;
            }
            pump(10);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        res_.wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (WIFEXITED(status)) {
            res_.exited = true;
            res_.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            res_.term_signal = WTERMSIG(status);
        }
        return res_;
    }

private:
    size_t count_lines(const std::string& line) const
    {
        size_t n = 0, at = 0;
        while (true) {
            const size_t nl = res_.out.find('\n', at);
            if (nl == std::string::npos) return n;
            if (res_.out.compare(at, nl - at, line) == 0 && nl - at == line.size()) ++n;
            at = nl + 1;
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int fds_[2] = {-1, -1};
    std::map<std::string, size_t> seen_;
    ZkResult res_;
    std::chrono::steady_clock::time_point start_;
};
