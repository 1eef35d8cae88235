// Host peers for the socket-device tests, all on this machine: loopback listeners and
// datagram sockets on ports the kernel picks, Unix-domain sockets in a temporary directory,
// python3's http.server started and stopped by the test; and the SuperBASIC side, a small
// machine-code routine that makes one TRAP #1, #2 or #3 with registers poked by SuperBASIC.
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

#include "time_scale.h"

namespace peers {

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

// A loopback port that nobody listens on.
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

inline bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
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

// The routine CALLed from SuperBASIC: makes TRAP #t (t = 1, 2 or 3, the long at b) with
// D0-D3/A0-A3 from the 8 longs at b+4, and stores D0-D3/A0-A3 afterwards at b+36. b = mc+58.
//        movem.l d1-d7/a0-a5,-(a7) ; lea blk(pc),a4 ; movem.l 4(a4),d0-d3/a0-a3
//        cmpi.l #1,(a4) ; beq.s t1 ; cmpi.l #2,(a4) ; beq.s t2
//        trap #3 ; bra.s done
// t1:    trap #1 ; bra.s done
// t2:    trap #2
// done:  lea blk(pc),a4 ; movem.l d0-d3/a0-a3,36(a4) ; movem.l (a7)+,d1-d7/a0-a5
//        moveq #0,d0 ; rts
// blk:
// SuperBASIC around it (lines 1 to 16 and from 1000; a program goes between): TRP t,d0,d1,d2,d3,a0,a1,a2 makes the call, RG(i) gives register i of
// the result (0-3 D0-D3, 4-7 A0-A3); OPN(name$,key) opens a channel and gives its ID, or the
// error (repeating an open that is not complete, such as an accept with nobody calling);
// CLS_ID id closes it; TX(id,t$) sends a text (IO.SSTRG), RX$(id,n) receives up to n bytes
// (operation 83, waiting for the first); NTEXT(t$) gives the address of t$ as a C string.
inline std::string trap_routine()
{
    static const long code[] = {1223131132, 1241120820, 1290538767, 265364,     1,
                                1728842900, 2,          1728597571, 1611025985, 1610763842,
                                1241120784, 1223429903, 2378975,    1073639424, 1316290560};
    std::string s;
    s += "1 mc=RESPR(256): b=mc+58: nm=RESPR(1024): buf=RESPR(33000)\n";
    for (size_t i = 0; i < std::size(code); ++i)
        s += std::to_string(2 + i) + " POKE_L mc+" + std::to_string(4 * i) + "," + std::to_string(code[i]) + "\n";
    s += "1000 DEFine PROCedure TRP(tn,k,d1,d2,d3,a0,a1,a2)\n"
         "1010 POKE_L b,tn: POKE_L b+4,k: POKE_L b+8,d1: POKE_L b+12,d2: POKE_L b+16,d3\n"
         "1020 POKE_L b+20,a0: POKE_L b+24,a1: POKE_L b+28,a2: POKE_L b+32,0\n"
         "1030 CALL mc\n"
         "1040 END DEFine\n"
         "1050 DEFine FuNction RG(i)\n"
         "1060 RETurn PEEK_L(b+36+4*i)\n"
         "1070 END DEFine\n"
         "1080 DEFine FuNction OPN(n$,k)\n"
         "1085 LOCal i\n"
         "1090 POKE_W nm,LEN(n$): FOR i=1 TO LEN(n$): POKE nm+1+i,CODE(n$(i))\n"
         "1100 REPeat o: TRP 2,1,-1,0,k,nm,0,0: IF RG(0)<>-1 THEN EXIT o\n"
         "1110 IF RG(0)<0 THEN RETurn RG(0)\n"
         "1120 RETurn RG(4)\n"
         "1130 END DEFine\n"
         "1140 DEFine PROCedure CLS_ID(c)\n"
         "1150 TRP 2,2,0,0,0,c,0,0\n"
         "1160 END DEFine\n"
         "1170 DEFine FuNction TX(c,t$)\n"
         "1175 LOCal i\n"
         "1180 FOR i=1 TO LEN(t$): POKE buf+i-1,CODE(t$(i))\n"
         "1190 TRP 3,7,0,LEN(t$),-1,c,buf,0: RETurn RG(0)\n"
         "1200 END DEFine\n"
         "1210 DEFine FuNction RX$(c,n)\n"
         "1220 LOCal i,r$\n"
         "1230 TRP 3,83,0,n,-1,c,buf,0: r$=\"\"\n"
         "1240 FOR i=1 TO RG(1): r$=r$&CHR$(PEEK(buf+i-1))\n"
         "1250 RETurn r$\n"
         "1260 END DEFine\n"
         "1270 DEFine FuNction NTEXT(t$)\n"
         "1275 LOCal i\n"
         "1280 FOR i=1 TO LEN(t$): POKE nm+i-1,CODE(t$(i))\n"
         "1290 POKE nm+LEN(t$),0: RETurn nm\n"
         "1300 END DEFine\n";
    return s;
}

}  // namespace peers
