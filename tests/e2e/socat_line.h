// A serial line without serial hardware: socat joins two pseudo-terminals, one given to zk
// as a SER unit, the other held by the test. Started and stopped by the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "time_scale.h"

class SocatLine {
public:
    explicit SocatLine(const std::string& dir) : ql_(dir + "/ql-side"), peer_(dir + "/peer-side")
    {
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string a = "pty,raw,echo=0,link=" + ql_;
            std::string b = "pty,raw,echo=0,link=" + peer_;
            execlp("socat", "socat", "-d", "-d", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        auto until = std::chrono::steady_clock::now() + test_time::scaled(std::chrono::seconds(10));
        while (std::chrono::steady_clock::now() < until) {
            if (std::filesystem::exists(ql_) && std::filesystem::exists(peer_)) break;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(5000);
        }
        peer_fd_ = open(peer_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~SocatLine()
    {
        if (peer_fd_ >= 0) close(peer_fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    SocatLine(const SocatLine&) = delete;
    SocatLine& operator=(const SocatLine&) = delete;

    bool ok() const { return pid_ > 0 && peer_fd_ >= 0; }
    // The device file for zk's configuration.
    const std::string& ql_device() const { return ql_; }

    void send(const std::string& s) const { (void)!write(peer_fd_, s.data(), s.size()); }
    // Reads what arrives until `want` bytes came or the time is up.
    std::string receive(size_t want, int timeout_ms = 10000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::scaled_ms(timeout_ms));
        while (got_.size() < want && std::chrono::steady_clock::now() < until) pump(10);
        std::string r = got_.substr(0, std::min(want, got_.size()));
        got_.erase(0, r.size());
        return r;
    }
    void pump(int ms)
    {
        struct pollfd p = {peer_fd_, POLLIN, 0};
        if (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = read(peer_fd_, buf, sizeof buf);
            if (n > 0) got_.append(buf, static_cast<size_t>(n));
        }
    }
    // The line settings of zk's side, as the host sees them.
    termios ql_settings() const
    {
        termios t {};
        int fd = open(ql_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            tcgetattr(fd, &t);
            close(fd);
        }
        return t;
    }

private:
    std::string ql_, peer_;
    pid_t pid_ = -1;
    int peer_fd_ = -1;
    std::string got_;
};
