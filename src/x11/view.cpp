#include "x11/view.h"

#include <algorithm>
#include <cstring>
#include <vector>


namespace {

// floor(a * b / c) and its ceiling, for non-negative b and c > 0, in 64 bits.
int muldiv_floor(int a, int b, int c)
{
    int64_t p = static_cast<int64_t>(a) * b;
    int64_t q = p / c;
    if (p % c != 0 && p < 0) --q;
    return static_cast<int>(q);
}

int muldiv_ceil(int a, int b, int c) { return -muldiv_floor(-a, b, c); }

// Copies one scaled line: the columns [d0, d1) from the screen line s, cols[x - d0] being the
// screen column of column x.
template <typename Pixel>
void scale_line(const int* cols, const uint8_t* s, uint8_t* d, int d0, int d1)
{
    Pixel px;
    for (int x = d0; x < d1; ++x) {
        std::memcpy(&px, s + sizeof(Pixel) * static_cast<size_t>(cols[x - d0]), sizeof px);
        std::memcpy(d + sizeof(Pixel) * static_cast<size_t>(x), &px, sizeof px);
    }
}

struct Pixel3 {
    uint8_t b[3];
};

}  // namespace

ScreenView fit_view(int src_w, int src_h, int win_w, int win_h)
{
    ScreenView v;
    v.src_w = std::max(1, src_w);
    v.src_h = std::max(1, src_h);
    v.win_w = std::max(1, win_w);
    v.win_h = std::max(1, win_h);
    // The width that the window's height allows, or the window's width if that is less.
    if (static_cast<int64_t>(v.win_w) * v.src_h <= static_cast<int64_t>(v.win_h) * v.src_w) {
        v.out_w = v.win_w;
        v.out_h = std::max(1, muldiv_floor(v.win_w, v.src_h, v.src_w));
    } else {
        v.out_h = v.win_h;
        v.out_w = std::max(1, muldiv_floor(v.win_h, v.src_w, v.src_h));
    }
    v.off_x = (v.win_w - v.out_w) / 2;
    v.off_y = (v.win_h - v.out_h) / 2;
    return v;
}

int view_to_screen_x(const ScreenView& v, int x) { return muldiv_floor(x - v.off_x, v.src_w, v.out_w); }
int view_to_screen_y(const ScreenView& v, int y) { return muldiv_floor(y - v.off_y, v.src_h, v.out_h); }
int view_to_window_x(const ScreenView& v, int x) { return v.off_x + muldiv_ceil(x, v.out_w, v.src_w); }
int view_to_window_y(const ScreenView& v, int y) { return v.off_y + muldiv_ceil(y, v.out_h, v.src_h); }

void scale_image(const ScreenView& v, const uint8_t* src, uint8_t* dst, int stride, int pb, int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, v.out_w);
    y1 = std::min(y1, v.out_h);
    if (x0 >= x1 || y0 >= y1) return;
    const size_t src_line = static_cast<size_t>(v.src_w) * static_cast<size_t>(pb);
    static std::vector<int> cols;  // one thread: kept from call to call to spare the allocation
    cols.resize(static_cast<size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x) cols[static_cast<size_t>(x - x0)] = muldiv_floor(x, v.src_w, v.out_w);
    int last_sy = -1;
    uint8_t* last_row = nullptr;
    for (int y = y0; y < y1; ++y) {
        const int sy = muldiv_floor(y, v.src_h, v.out_h);
        uint8_t* row = dst + static_cast<size_t>(y) * static_cast<size_t>(stride);
        if (sy == last_sy) {
            // The same screen line as the row above: copy the row.
            std::memcpy(row + static_cast<size_t>(x0) * pb, last_row + static_cast<size_t>(x0) * pb, static_cast<size_t>(x1 - x0) * pb);
            continue;
        }
        const uint8_t* s = src + static_cast<size_t>(sy) * src_line;
        switch (pb) {
        case 4: scale_line<uint32_t>(cols.data(), s, row, x0, x1); break;
        case 3: scale_line<Pixel3>(cols.data(), s, row, x0, x1); break;
        case 2: scale_line<uint16_t>(cols.data(), s, row, x0, x1); break;
        default: scale_line<uint8_t>(cols.data(), s, row, x0, x1); break;
        }
        last_sy = sy;
        last_row = row;
    }
}
