// Device names: the patterns that describe a device's name and the decoding of a name into
// the parameters its driver opens with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One decoded parameter of a device name: a number or a text.
union open_arg {
    long i;
    const char* s;
};

// A parse routine: looks at the text at *cursor (with *left characters to go), consumes what
// belongs to its parameter and stores the value in *res. Returns 1 when the parameter was
// present, 0 when the default was taken; anything else makes the name malformed.
using parse_fn = int (*)(const char** cursor, int* left, const char* opt, const open_arg* values,
                         open_arg* res);

struct PARENTRY {
    parse_fn func;
    const char* opt;         // option characters, or the separator characters
    const open_arg* values;  // [0] the default, [1...] the values chosen by the options
};

struct NAME_PARS {
    const char* name;  // the device prefix
    int pcount;
    const PARENTRY* pars;
};

// The pieces a pattern table is written with: a number or a text as a parameter value, and
// the number of entries of a table.
namespace name_pattern {
constexpr open_arg num(long v) { return open_arg{.i = v}; }
constexpr open_arg text(const char* s) { return open_arg{.s = s}; }
template <size_t N> constexpr int count(const PARENTRY (&)[N]) { return static_cast<int>(N); }
}  // namespace name_pattern

// Decodes a device name against a pattern into one open_arg per parameter: 0 when the name
// is not this device, 1 when it is and all parameters decoded, -1 for a malformed name.
// The name is a QDOS string in emulated memory (length word, then the characters), or its
// text. Text values point into a buffer that the next decoding reuses.
int decode_name(uint32_t name, const NAME_PARS* pattern, open_arg* parblk);
int decode_name(std::string_view name, const NAME_PARS* pattern, open_arg* parblk);

int parse_value(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_option(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_separator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_nseparator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);
int parse_mseparator(const char** cursor, int* left, const char* opt, const open_arg* values, open_arg* res);

// strchr that ignores case when c is a letter; c = 0 finds the end of the text.
const char* my_strchr(const char* text, int c);
