// Text between the QL and the host: the character set the host's terminal takes, QL or
// ISO 8859-1 text in it, and UTF-8 text (from the terminal or the X clipboard) as QL text.
//
// The set is the one the SCRIPT_CHARS setting names; left to itself (auto) it is UTF-8 under
// a UTF-8 locale (the first of LC_ALL, LC_CTYPE and LANG that is set says) and ISO 8859-1
// under any other. Raw leaves the QL's bytes as they are.
#pragma once

#include <cstddef>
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

// Appends the QL form of the UTF-8 text p[0..n) to out and gives the number of bytes used:
// all but an incomplete sequence at the end, which waits for the bytes that complete it.
// Each character of ISO 8859-1 becomes its QL code, anything else (and any byte that is not
// UTF-8) a question mark.
size_t utf8_to_ql(const char* p, size_t n, std::string& out);

}  // namespace zk
