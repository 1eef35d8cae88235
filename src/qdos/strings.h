// QDOS strings in emulated memory: a big-endian length word followed by the characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cpu/bus.h"

// The text of the QDOS string at addr (at most max characters).
inline std::string peek_qstr(uint32_t addr, uint32_t max = 0xFFFF)
{
    uint32_t n = peek_w(addr);
    if (n > max) n = max;
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char>(peek_b(addr + 2 + i));
    return s;
}

// Stores text as a QDOS string at addr; returns the bytes used (2 + length).
inline uint32_t poke_qstr(uint32_t addr, std::string_view text)
{
    poke_w(addr, static_cast<uint32_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) poke_b(addr + 2 + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    return 2 + static_cast<uint32_t>(text.size());
}
