// Host descriptors standing in for serial lines: socket pairs (whose packets show each
// write the device made) and pseudo-terminal pairs (whose line settings read back as a
// real line's would).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "devices/serial.h"

// Both ends of a connected socket pair; end 0 is the channel's (non-blocking).
struct SocketLine {
    int fd[2] = {-1, -1};
    explicit SocketLine(int type = SOCK_STREAM)
    {
        if (socketpair(AF_UNIX, type, 0, fd) == 0) fcntl(fd[0], F_SETFL, fcntl(fd[0], F_GETFL) | O_NONBLOCK);
    }
    ~SocketLine()
    {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    SocketLine(const SocketLine&) = delete;
    SocketLine& operator=(const SocketLine&) = delete;
    // Hands end 0 to a channel record, which closes it.
    int take()
    {
        int f = fd[0];
        fd[0] = -1;
        return f;
    }
    void send(const std::string& s) const { (void)!write(fd[1], s.data(), s.size()); }
};

// A pseudo-terminal: the master, and the slave's name for the channel to open.
struct PtyLine {
    int master = -1;
    std::string slave;
    PtyLine()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~PtyLine()
    {
        if (master >= 0) close(master);
    }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
};
