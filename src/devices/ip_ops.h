// The private I/O keys of the socket channels, 80 to 124.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "devices/sockets.h"

// The trap #3 operations of a socket channel: the byte-stream ones and the socket keys.
void ip_io(int drv, void* priv);

// The socket calls (80 to 93, 121, 124) on the registers. Returns the value for D0; when it
// is negative, errno holds the host error behind it.
int ip_socket_op(ipdev_t* p, int op);

// A QL socket address (family big-endian, the rest in the host's layout) in host form; false
// when the length does not fit a socket address or the bytes leave the emulated space.
bool ql_sockaddr(uint32_t addr, uint32_t len, sockaddr_storage* out);
// Writes a host socket address into QL memory in the QL's form, at most room bytes; false
// when that memory is not writable.
bool put_ql_sockaddr(uint32_t addr, uint32_t room, const sockaddr_storage& a, socklen_t len);
