// The name-service records that the socket devices write into QL memory.
//
// Each record is a fixed part of 32-bit big-endian fields (pointers are QL addresses)
// followed by its strings and lists. The whole record is built on the host first and written
// in one piece only when it fits in QL RAM from its address on.
#pragma once

#include <netdb.h>

#include <cstdint>

#include "devices/ip_lookup.h"

// Each writes its record at b; 0, or QERR_BP when b is not RAM, QERR_BO when the record runs
// past the top of RAM.
int host_convert(uint32_t b, const HostInfo& h);
int serv_convert(uint32_t b, const servent* s);
int proto_convert(uint32_t b, const protoent* p);
int net_convert(uint32_t b, const netent* n);


// The name services and address conversions (94 to 120, 122, 123).
int ip_netdb_op(int op);
// Whether the key belongs to ip_netdb_op.
bool ip_is_netdb_op(int op);
