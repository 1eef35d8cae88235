// Text for the host's terminal: the character set it takes and QL or ISO 8859-1 text in it.
//
// The set is the one the SCRIPT_CHARS setting names; left to itself (auto) it is UTF-8 under
// a UTF-8 locale (the first of LC_ALL, LC_CTYPE and LANG that is set says) and ISO 8859-1
// under any other. Raw leaves the QL's bytes as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zk {

enum class HostChars { kRaw, kLatin1, kUtf8 };

HostChars host_chars();

// Appends one ISO 8859-1 character in the host's set (raw: the byte itself).
void put_latin1(std::string& out, uint8_t c, HostChars set);
// QL bytes as host text: each through its ISO 8859-1 equivalent (raw: unchanged).
std::string ql_to_host(std::string_view ql, HostChars set);
// ISO 8859-1 text in the host's set.
std::string latin1_to_host(std::string_view latin1, HostChars set);

}  // namespace zk
