// A reference decoder of the QL's screen memory for the tests, written from the QL's layout
// alone, so that the emulator's own conversion is checked against something independent.
#pragma once

#include <cstdint>

// Colour index (0-7, or 8-15 for a flashing mode-8 pixel) of host pixel x (0 to 511) of line y
// of a standard 512 x 256 screen whose first byte is at `screen`. In mode 4 a word holds 8
// pixels as green (even byte) and red (odd byte) planes; in mode 8 it holds 4 pixels of two
// bits per byte (green/flash, red/blue), each two host pixels wide.
inline int ql_pixel_index(const uint8_t* screen, int x, int y, int mode)
{
    uint32_t w = static_cast<uint32_t>(y) * 128 + static_cast<uint32_t>(x / 8) * 2;
    uint8_t even = screen[w], odd = screen[w + 1];
    if (mode == 4) {
        int bit = 7 - x % 8;
        bool g = (even >> bit) & 1, r = (odd >> bit) & 1;
        return g ? (r ? 7 : 4) : (r ? 2 : 0);
    }
    int pair = 3 - (x / 2) % 4;
    int G = (even >> (2 * pair + 1)) & 1, F = (even >> (2 * pair)) & 1;
    int R = (odd >> (2 * pair + 1)) & 1, B = (odd >> (2 * pair)) & 1;
    return B | R << 1 | G << 2 | F << 3;
}
