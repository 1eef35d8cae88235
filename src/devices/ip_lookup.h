// Host-name look-ups that never hold up the emulator.
//
// A name in the hosts file, or an address written as digits, is answered at once. Anything
// else may have to ask a name server, which can take seconds: such a look-up runs in a child
// process that writes its answer into a pipe, and the caller hears "not complete" until the
// answer is there. QDOS repeats an I/O call that is not complete, so a QL program simply
// waits for its answer while the rest of the machine runs on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostInfo {
    std::string name;
    std::vector<std::string> aliases;
    int addrtype = 0;
    int length = 0;
    std::vector<uint32_t> addrs;  // IPv4 addresses, as the QL reads them (a.b.c.d = 0xaabbccdd)
};

// Outcome of a look-up: found, not found (h_errno says why), or still going.
enum class LookupState { Found, NotFound, Pending };

// The host of this name.
LookupState lookup_host_name(const std::string& name, HostInfo* out, int* herr);
// The descriptor that becomes readable when the pending look-up of this name has its
// answer, or -1 when none is pending.
int lookup_wait_fd(const std::string& name);
// The host of this address (type and length as for gethostbyaddr).
LookupState lookup_host_addr(const std::string& addr, int type, HostInfo* out, int* herr);

// The entries of a hosts file for `name` (names compared ignoring case), IPv4 only; false
// when the file has none.
bool hosts_file_lookup(const char* file, const std::string& name, HostInfo* out);
