// The QL character set and ISO-8859-1.
//
// The QL agrees with ASCII below 128 except for the pound sign (96) and the copyright sign
// (127); its accented letters and symbols live at 128-191 in an order of its own.
#pragma once

#include <cstdint>

// The two conversion tables, filled by init_iso.
struct Charset {
    uint8_t to_ql[256] = {};   // ISO-8859-1 to QL
    uint8_t to_iso[256] = {};  // QL to ISO-8859-1
};

// The tables. A global because every driver converts text through the inline calls below.
extern Charset charset;

void init_iso();
inline uint8_t iso2ql(uint8_t c) { return charset.to_ql[c]; }
inline uint8_t ql2iso(uint8_t c) { return charset.to_iso[c]; }
// In-place conversion of a host buffer; nothing for len <= 0.
void iso2ql_mem(uint8_t* buf, int len);
void ql2iso_mem(uint8_t* buf, int len);
// Converts len bytes for output through the translation table QDOS has installed (TRA), as
// the ROM does: each byte gives one byte, three from the multi-byte table, or none when the
// table has no translation for it. dest needs room for 3 * len bytes. Returns the number of
// bytes written to dest.
int tra_conv(uint8_t* dest, const uint8_t* src, int len);
