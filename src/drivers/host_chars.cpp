#include "drivers/host_chars.h"

#include <cctype>
#include <cstdlib>

#include "drivers/charset.h"
#include "host/settings.h"

namespace zk {

namespace {

bool utf8_locale()
{
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s = v;
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

// The tables are built at start-up; text converted before that still gets them.
void tables_ready()
{
    if (charset.to_iso[65] != 65) init_iso();
}

}  // namespace

HostChars host_chars()
{
    tables_ready();
    switch (settings.script_chars) {
    case kScriptCharsRaw: return HostChars::kRaw;
    case kScriptCharsLatin1: return HostChars::kLatin1;
    case kScriptCharsUtf8: return HostChars::kUtf8;
    default: return utf8_locale() ? HostChars::kUtf8 : HostChars::kLatin1;
    }
}

void put_latin1(std::string& out, uint8_t c, HostChars set)
{
    if (set != HostChars::kUtf8 || c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string ql_to_host(std::string_view ql, HostChars set)
{
    tables_ready();
    std::string out;
    for (char c : ql) {
        uint8_t b = static_cast<uint8_t>(c);
        if (set == HostChars::kRaw) out += c;
        else put_latin1(out, ql2iso(b), set);
    }
    return out;
}

std::string latin1_to_host(std::string_view latin1, HostChars set)
{
    std::string out;
    for (char c : latin1) put_latin1(out, static_cast<uint8_t>(c), set);
    return out;
}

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
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            uint8_t c = static_cast<uint8_t>(p[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        out += cp <= 0xFF ? static_cast<char>(iso2ql(static_cast<uint8_t>(cp))) : '?';
        i += static_cast<size_t>(len);
    }
    return i;
}

}  // namespace zk
