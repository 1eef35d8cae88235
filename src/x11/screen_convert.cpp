// QL screen memory to host pixels, and the change scan that decides what to convert.
#include "x11/screen_convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/bus.h"
#include "hw/zx8302.h"
#include "x11/window.h"


namespace {

// The eight colour indices of one screen word, leftmost pixel first. In mode 4 the even byte
// holds the green bits and the odd byte the red bits of eight pixels, and green with red make
// white (7). In mode 8 each pixel takes two bits of either byte: green and flash from the
// even byte, red and blue from the odd one, and every pixel is two host pixels wide.
inline void word_indices(uint8_t even, uint8_t odd, bool mode8, uint8_t idx[8])
{
    if (!mode8) {
        for (int p = 0; p < 8; ++p) {
            int g = (even >> (7 - p)) & 1;
            int r = (odd >> (7 - p)) & 1;
            idx[p] = static_cast<uint8_t>(4 * g + 2 * r + (g & r));
        }
    } else {
        for (int q = 0; q < 4; ++q) {
            int sh = 6 - 2 * q;
            int gf = (even >> sh) & 3;  // G in the higher bit, F in the lower
            int rb = (odd >> sh) & 3;   // R in the higher bit, B in the lower
            uint8_t c = static_cast<uint8_t>(8 * (gf & 1) + 4 * (gf >> 1) + rb);
            idx[2 * q] = idx[2 * q + 1] = c;
        }
    }
}

// The shared shape of the 8, 16, 24 and 32 bit converters; Store writes one host pixel and
// Bytes is how far it advances.
template <int Bytes, typename Store>
void convert(uint8_t* data, uint32_t st, uint32_t from, uint32_t to, Store store)
{
    int32_t words = (static_cast<int32_t>(to) - static_cast<int32_t>(from)) / 2;
    if (words <= 0) return;
    const uint8_t* src = mem() + (from & kAddressMask);
    uint8_t* dst = data + static_cast<size_t>(4 * Bytes) * (from - st);
    bool mode8 = zx8302.display_mode == 8;
    uint8_t idx[8];
    for (int32_t w = 0; w < words; ++w, src += 2) {
        word_indices(src[0], src[1], mode8, idx);
        for (int p = 0; p < 8; ++p, dst += Bytes) store(dst, host_window.colors[idx[p]]);
    }
}

}  // namespace

void QL2Pixmap8(uint32_t st, uint8_t* data, uint32_t from, uint32_t to)
{
    convert<1>(data, st, from, to, [](uint8_t* d, uint32_t v) { d[0] = static_cast<uint8_t>(v); });
}

void QL2Pixmap16(uint32_t st, uint8_t* data, uint32_t from, uint32_t to)
{
    convert<2>(data, st, from, to, [](uint8_t* d, uint32_t v) {
        uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(d, &h, 2);
    });
}

void QL2Pixmap24(uint32_t st, uint8_t* data, uint32_t from, uint32_t to)
{
    convert<3>(data, st, from, to, [](uint8_t* d, uint32_t v) {
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v >> 16);
    });
}

void QL2Pixmap32(uint32_t st, uint8_t* data, uint32_t from, uint32_t to)
{
    convert<4>(data, st, from, to, [](uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); });
}

// Monochrome: whole lines, one byte of 8 host pixels per screen word, leftmost pixel in the
// lowest bit. Two levels cannot tell all eight mode-4 colours apart, so a change of colour that
// the mapping would hide is shown as a one-pixel edge of the opposite level.
void QL2Pixmap2(uint32_t st, uint8_t* data, uint32_t from, uint32_t to)
{
    static const uint8_t mcolors[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    static const uint8_t invcolors[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    uint32_t linel = qlscreen.linel;
    uint32_t first = (from - st) / linel * linel;
    uint32_t last = (to - st + linel - 1) / linel * linel;
    bool mode8 = zx8302.display_mode == 8;
    for (uint32_t line = first; line < last; line += linel) {
        const uint8_t* src = mem() + ((st + line) & kAddressMask);
        uint8_t* dst = data + line / 2;
        int prev = 0;
        for (uint32_t w = 0; w < linel / 2; ++w, src += 2) {
            uint8_t idx[8];
            word_indices(src[0], src[1], mode8, idx);
            uint8_t out = 0;
            for (int p = 0; p < 8; ++p) {
                int bit;
                if (mode8) {
                    bit = host_window.colors[idx[p]] & 1;
                } else {
                    int c = idx[p];
                    if (c == prev) {
                        bit = mcolors[prev];
                    } else {
                        bit = mcolors[c];
                        if (bit == mcolors[prev]) bit = invcolors[c];
                    }
                    prev = c;
                }
                out = static_cast<uint8_t>(out | (bit << p));
            }
            *dst++ = out;
        }
    }
}

Converter choose_converter(int depth, int bits_per_pixel)
{
    Converter c = QL2Pixmap32;
    if (depth <= 3) c = QL2Pixmap2;
    if (depth >= 3 && depth <= 8) c = QL2Pixmap8;
    if (depth >= 9 && depth <= 16) c = QL2Pixmap16;
    if (bits_per_pixel >= 17 && bits_per_pixel <= 24) c = QL2Pixmap24;
    if (bits_per_pixel > 24) c = QL2Pixmap32;
    if (depth > 32) {
        std::printf("sorry, unsupported screen depth %d\n", depth);
        c = QL2Pixmap32;
    }
    return c;
}

void empty_rect()
{
    host_window.dirty_x1 = qlscreen.xres;
    host_window.dirty_y1 = qlscreen.yres;
    host_window.dirty_x2 = host_window.dirty_y2 = 0;
}

void QClip(int* x, int* y, int* w, int* h)
{
    int xres = qlscreen.xres, yres = qlscreen.yres;
    if (*x < 0) *x = 0;
    if (*y < 0) *y = 0;
    if (*x >= xres) *x = xres - 1;
    if (*y >= yres) *y = yres - 1;
    if (*x + *w > xres) *w = xres - *x;
    if (*y + *h > yres) *h = yres - *y;
}

void conv_chunk(uint32_t from, uint32_t to)
{
    const screen_specs& s = qlscreen;
    if (from < s.zk_lo) from = s.zk_lo;
    if (to > s.zk_hi) to = s.zk_hi;
    int y1 = static_cast<int>((from - s.zk_lo) / s.linel);
    int y2 = static_cast<int>((to - s.zk_lo) / s.linel);
    int x1 = 0, x2 = s.xres - 1;
    if (y1 == y2) {
        x1 = static_cast<int>(4 * ((from - s.zk_lo) % s.linel));
        x2 = std::min(s.xres - 1, static_cast<int>(4 * ((to - s.zk_lo) % s.linel) + 4));
    }
    host_window.convert(s.zk_lo, host_window.image_buf, from, to);
    ++host_window.conv_runs;
    if (to > from) host_window.conv_bytes += to - from;
    host_window.dirty_x1 = std::min(host_window.dirty_x1, x1);
    host_window.dirty_x2 = std::max(host_window.dirty_x2, x2);
    host_window.dirty_y1 = std::min(host_window.dirty_y1, y1);
    host_window.dirty_y2 = std::max(host_window.dirty_y2, y2);
}

// Pages are compared with the shadow copy in 8-byte units. A marked page's window reaches 16
// bytes into the next page, so that a run straddling the boundary is found from its start.
void do_scrconv()
{
    const screen_specs& s = qlscreen;
    const uint8_t* scr = mem() + s.zk_lo;
    const uint32_t len = s.zk_len;
    constexpr uint32_t unit = 8;
    auto differs = [&](uint32_t p) { return std::memcmp(scr + p, screen_changes.oldscr + p, unit) != 0; };

    int i = 0;
    while (i < screen_changes.sct_size) {
        if (!screen_changes.scrModTable[i]) {
            ++i;
            continue;
        }
        uint32_t pos = static_cast<uint32_t>(i) << kPageShift;
        for (;;) {
            uint32_t wend = std::min((static_cast<uint32_t>(i + 1) << kPageShift) + 16, len);
            while (pos < wend && !differs(pos)) pos += unit;
            if (pos >= wend) {
                screen_changes.scrModTable[i] = 0;
                ++i;
                break;
            }
            uint32_t from = pos;
            do {
                std::memcpy(screen_changes.oldscr + pos, scr + pos, unit);
                pos += unit;
            } while (pos < len && differs(pos));
            uint32_t to = pos < len ? pos + unit : pos;
            if (s.zk_lo + from < s.zk_hi) conv_chunk(s.zk_lo + from, s.zk_lo + to);
            if (pos >= len) {
                i = screen_changes.sct_size;
                break;
            }
            int page = static_cast<int>(pos >> kPageShift);
            if (page != i) {
                i = page;
                break;
            }
        }
    }
    std::memset(screen_changes.scrModTable, 0, static_cast<size_t>(screen_changes.sct_size));
    if (screen_changes.do_update) set_page_kind(s.zk_lo, s.zk_len, kPageScreen);
    if (host_window.push_when_converted) draw_chunk();
}

void scrconv()
{
    host_window.push_when_converted = 1;
    if (host_window.drawable) do_scrconv();
    host_window.push_when_converted = 0;
}
