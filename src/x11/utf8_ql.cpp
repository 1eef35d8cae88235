/*
 * Decodes the buffer one sequence at a time: the lead byte gives the length, continuation bytes
 * fill in the code point, and iso2ql maps it.
 */
#include "x11/utf8_ql.h"

#include <cstdint>

#include "drivers/QL_cconv.h"

size_t utf8_to_ql(const char* p, size_t n, std::string& out)
{
    size_t i = 0;
    while (i < n) {
        uint8_t b = static_cast<uint8_t>(p[i]);
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0) {  // a stray continuation or an invalid byte
            out += '?';
            ++i;
            continue;
        }
        if (i + static_cast<size_t>(len) > n) break;  // wait for the rest
        // The mask strips the length bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            uint8_t c = static_cast<uint8_t>(p[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out += '?';
            // Skips the lead byte alone, so C3 41 still yields the A after the question mark.
            ++i;
            continue;
        }
        out += cp <= 0xFF ? static_cast<char>(iso2ql(static_cast<uint8_t>(cp))) : '?';
        i += static_cast<size_t>(len);
    }
    return i;
}
