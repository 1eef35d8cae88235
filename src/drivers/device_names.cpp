// Device names: the prefix and the parameter grammar of QDOS device names.
//
// A QDOS device name is a prefix followed by parameters without blanks between them, such as
// ser2oh (port 2, odd parity, handshake) or con_512x256a0x0. Each device describes its
// parameters as a list of parse routines; decoding runs them in order over the text after the
// prefix and insists that together they consume all of it.
#include <cctype>
#include <cstring>

#include "drivers/device_names.h"
#include "drivers/device_driver.h"
#include "qdos/strings.h"

namespace {

constexpr int kMaxName = 1024;

// The text after the prefix, and the copies of text parameters taken from it. Both are reused
// by the next decoding.
char rest_buf[kMaxName + 1];
char text_pool[2 * (kMaxName + 1)];
size_t text_used;

const char* keep_text(const char* from, int n)
{
    char* p = text_pool + text_used;
    std::memcpy(p, from, static_cast<size_t>(n));
    p[n] = '\0';
    text_used += static_cast<size_t>(n) + 1;
    return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at the cursor; false (nothing consumed) when there are none.
bool take_number(const char** cursor, int* left, long* value)
{
    if (*left <= 0 || !is_digit(**cursor)) return false;
    long v = 0;
    while (*left > 0 && is_digit(**cursor)) {
        if (v < 100000000L) v = v * 10 + (**cursor - '0');  // saturates instead of overflowing
        ++*cursor;
        --*left;
    }
    *value = v;
    return true;
}

bool same_letter(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The separator-and-text parameters: the text runs to opt[1] or to the end of the name.
int parse_text(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res,
               bool consume_terminator)
{
    *res = values[0];
    if (*left <= 0 || **cursor != opt[0]) return 0;
    ++*cursor;
    --*left;
    int n = 0;
    bool found = false;
    if (opt[1] != '\0') {
        const bool letter = std::isalpha(static_cast<unsigned char>(opt[1])) != 0;
        for (; n < *left; ++n) {
            char c = (*cursor)[n];
            if (letter ? same_letter(c, opt[1]) : c == opt[1]) {
                found = true;
                break;
            }
        }
    } else {
        n = *left;
    }
    if (n > 0) res->s = keep_text(*cursor, n);
    *cursor += n;
    *left -= n;
    if (found && consume_terminator) {
        ++*cursor;
        --*left;
    }
    return 1;
}

}  // namespace

const char* my_strchr(const char* text, int c)
{
    if (c == 0) return text + std::strlen(text);
    const bool letter = std::isalpha(c) != 0;
    for (; *text; ++text) {
        if (letter ? same_letter(*text, static_cast<char>(c)) : *text == c) return text;
    }
    return nullptr;
}

int parse_value(const char** cursor, int* left, const char* /*opt*/, const open_arg* values, open_arg* res)
{
    long v;
    if (!take_number(cursor, left, &v)) {
        *res = values[0];
        return 0;
    }
    res->i = v;
    return 1;
}

int parse_option(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res)
{
    *res = values[0];
    if (*left <= 0) return 0;
    const char* hit = my_strchr(opt, static_cast<unsigned char>(**cursor));
    if (!hit || **cursor == '\0') return 0;
    *res = values[1 + (hit - opt)];
    ++*cursor;
    --*left;
    return 1;
}

int parse_separator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res)
{
    *res = values[0];
    if (*left <= 0 || **cursor != opt[0]) return 0;
    ++*cursor;
    --*left;
    long v;
    if (take_number(cursor, left, &v)) res->i = v;
    return 1;
}

int parse_nseparator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res)
{
    return parse_text(cursor, left, opt, values, res, true);
}

int parse_mseparator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res)
{
    return parse_text(cursor, left, opt, values, res, false);
}

int decode_name(std::string_view name, const NAME_PARS* pattern, open_arg* parblk)
{
    const size_t plen = std::strlen(pattern->name);
    if (name.size() < plen) return 0;
    for (size_t i = 0; i < plen; ++i) {
        if (!same_letter(name[i], pattern->name[i])) return 0;
    }
    if (name.size() > kMaxName) return -1;

    const int n = static_cast<int>(name.size() - plen);
    std::memcpy(rest_buf, name.data() + plen, static_cast<size_t>(n));
    rest_buf[n] = '\0';
    text_used = 0;

    const char* cursor = rest_buf;
    int left = n;
    for (int k = 0; k < pattern->pcount; ++k) {
        const PARENTRY& p = pattern->pars[k];
        if (!p.func) break;
        int r = p.func(&cursor, &left, p.opt, p.values, &parblk[k]);
        if (r != 0 && r != 1) return -1;
    }
    return left == 0 ? 1 : -1;
}

int decode_name(uint32_t name, const NAME_PARS* pattern, open_arg* parblk)
{
    // One character more than a name may have, so that an overlong name is seen as such.
    return decode_name(peek_qstr(name, kMaxName + 1), pattern, parblk);
}
