// UTF-8 text to QL characters: each character of ISO 8859-1 becomes its QL code, anything
// else (and any byte that is not UTF-8) a question mark.
#pragma once

#include <cstddef>
#include <string>

// Appends the QL form of p[0..n) to out and gives the number of bytes used: all but an
// incomplete sequence at the end, which waits for the bytes that complete it.
size_t utf8_to_ql(const char* p, size_t n, std::string& out);
