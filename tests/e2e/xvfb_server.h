// A private X server for the window tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "time_scale.h"

// A private X server on a free display number, chosen by the server itself.
class Xvfb {
public:
    // Blocks until the server reports its display or the wait ends; name() stays empty if no
    // complete number arrived.
    Xvfb(int depth, bool shm, const std::string& size = "1600x1200")
    {
        int fds[2];
        if (pipe(fds)) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that died
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[0]);
            // The write end stays open across exec because pipe() sets no close-on-exec flag, so
            // its number can go on the command line.
            std::string fd = std::to_string(fds[1]);
            // Depth 24 with the default size gives "1600x1200x24".
            std::string scr = size + "x" + std::to_string(depth);
            if (shm)
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", scr.c_str(), "-nolisten", "tcp", nullptr);
            else
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", scr.c_str(), "-nolisten", "tcp",
                       "-extension", "MIT-SHM", nullptr);
            _exit(127);
        }
        // With this copy open, read() would never report end of file if the server died early, and
        // the loop would run to its deadline.
        close(fds[1]);
        std::string got;
        struct pollfd p = {fds[0], POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + test_time::scaled(std::chrono::seconds(20));
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            // Short waits let the loop recheck the deadline while the pipe is silent.
            if (poll(&p, 1, 100) <= 0) continue;
            char c[16];
            ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            got.append(c, static_cast<size_t>(n));
        }
        close(fds[0]);
        // "99\n" becomes ":99".
        if (got.find('\n') != std::string::npos) name_ = ":" + got.substr(0, got.find('\n'));
    }
    ~Xvfb()
    {
        // After a failed pipe() or fork() pid_ is -1, which kill() would take as every process it
        // may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};
