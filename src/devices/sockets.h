// TCP, UDP and Unix-domain sockets as QDOS devices: *TCP, *UDP, *UXS, *UXD and *SCK_.
//
// A channel carries one host socket. Plain QDOS byte I/O reads and writes it; the I/O keys
// 80 to 124 offer the BSD socket calls and the name services, with their arguments in the
// 68000 registers. Every host socket is non-blocking: an operation that would have to wait
// answers "not complete" and QDOS repeats it, so no QL program can stop the machine.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/device_driver.h"

// The device kinds, in the order of their names.
enum IpKind : int { kIpTcp = 0, kIpUdp = 1, kIpUxs = 2, kIpUxd = 3, kIpSck = 4 };

// The largest datagram a channel keeps for byte reads.
constexpr size_t kMaxDatagram = 65536;

// Connection states of a channel.
constexpr int kIpReady = 0;        // connected, or ready for use
constexpr int kIpConnecting = -1;  // connect under way
constexpr int kIpUnconnected = -2;

// The private record of a socket channel.
struct ipdev_t {
    int status = kIpUnconnected;
    int lerrno = 0;          // c68 number of the last failure, 0 after a success
    int sock = -1;           // host socket, -1 for a *SCK_ channel without one
    int kind = kIpTcp;
    bool ql_nonblock = false;  // the program asked for non-blocking I/O (the host socket always is)
    sockaddr_storage name{};   // the address used at open, or the peer of an accepted connection
    socklen_t namelen = 0;
    std::vector<uint8_t> dgram;  // the last datagram received, for byte reads
    size_t dgram_at = 0;         // what of it has been read
};


int ip_init(int drv, uint32_t linkage);
int ip_test(int drv, uint32_t name);
int ip_open(int drv, void** priv);
void ip_close(int drv, void* priv);

int ip_read(void* priv, void* buf, int len);
int ip_write(void* priv, void* buf, int len);
int ip_pend(void* priv);

// The device kind of a driver's name pattern, or -1.
int ip_kind(const NAME_PARS* pattern);
// Whether p is the record of an open socket channel.
bool ip_is_channel(const void* p);
// A connect under way is looked at without waiting: connected, failed or still going.
void ip_check_connect(ipdev_t* p);
// Prints a host error with its text after the prefix (stdout, as the notices go).
void ip_report(const char* prefix, int err);
