// Host peers for the socket tests, all on this machine: loopback listeners and datagram
// sockets on ports the kernel picks, Unix-domain sockets at paths the test chooses (in its
// scratch directory), python3's http.server started and stopped by the test, and reading
// what a peer receives within a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "time_scale.h"

namespace peers {

// A host socket owned by a test.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    // Hands the descriptor over to a caller that closes it itself.
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

inline sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t port_of(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A loopback socket of the type on a port the kernel picks (listening for streams).
inline Fd bound(int type, uint16_t* port)
{
    Fd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    if (type == SOCK_STREAM && ::listen(s.fd, 8) != 0) return Fd();
    *port = port_of(s.fd);
    return s;
}

// A loopback port that nobody listens on (bound and closed again).
inline uint16_t free_port()
{
    uint16_t p = 0;
    Fd s = bound(SOCK_STREAM, &p);
    return p;
}

inline Fd connect_to(uint16_t port)
{
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return s;
}

inline sockaddr_un unix_address(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

inline Fd unix_listener(const std::string& path)
{
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a = unix_address(path);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd, 4) != 0) return Fd();
    return s;
}

inline Fd unix_connect(const std::string& path)
{
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a = unix_address(path);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return s;
}

inline bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// The next connection to a listener, or none if nobody calls within the time.
inline Fd accept_within(int listener, int ms)
{
    if (!readable(listener, ms)) return Fd();
    return Fd(::accept(listener, nullptr, nullptr));
}

// What a stream peer receives until `enough` holds for it, the other end closes, or nothing
// more comes for `quiet_ms`.
template <class Enough>
std::string read_until(int fd, Enough enough, int quiet_ms)
{
    std::string got;
    std::vector<char> buf(65536);
    while (!enough(got) && readable(fd, quiet_ms)) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got.append(buf.data(), static_cast<size_t>(n));
    }
    return got;
}

inline std::string read_bytes(int fd, size_t want, int quiet_ms)
{
    return read_until(fd, [want](const std::string& s) { return s.size() >= want; }, quiet_ms);
}

inline std::string read_line(int fd, int quiet_ms)
{
    return read_until(fd, [](const std::string& s) { return s.find('\n') != std::string::npos; }, quiet_ms);
}

inline std::string read_to_end(int fd, int quiet_ms)
{
    return read_until(fd, [](const std::string&) { return false; }, quiet_ms);
}

// python3 -m http.server serving a directory on a loopback port, for the test's lifetime.
class HttpServer {
public:
    HttpServer(const std::string& dir, uint16_t port) : port_(port)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string p = std::to_string(port);
            ::execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
                     dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~HttpServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // Whether it takes connections within the time.
    bool ready(int timeout_ms) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_time::scaled_ms(timeout_ms));
        while (std::chrono::steady_clock::now() < until) {
            if (connect_to(port_).fd >= 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace peers
