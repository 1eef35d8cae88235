// Where the screen sits in a window of any size, and how window positions map onto it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "x11/view.h"

namespace {

TEST(ScreenView, FitsTheLargestSizeWithTheScreensProportionsCentred)
{
    struct Case {
        int win_w, win_h, out_w, out_h, off_x, off_y;
    } cases[] = {
        {512, 256, 512, 256, 0, 0},     {1024, 512, 1024, 512, 0, 0},  {1280, 640, 1280, 640, 0, 0},
        {1000, 700, 1000, 500, 0, 100}, {1600, 600, 1200, 600, 200, 0}, {1600, 1200, 1600, 800, 0, 200},
        {300, 100, 200, 100, 50, 0},    {1, 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        ScreenView v = fit_view(512, 256, c.win_w, c.win_h);
        EXPECT_EQ(v.out_w, c.out_w) << c.win_w << "x" << c.win_h;
        EXPECT_EQ(v.out_h, c.out_h) << c.win_w << "x" << c.win_h;
        EXPECT_EQ(v.off_x, c.off_x) << c.win_w << "x" << c.win_h;
        EXPECT_EQ(v.off_y, c.off_y) << c.win_w << "x" << c.win_h;
    }
}

TEST(ScreenView, WindowPositionsMapToScreenPixelsAndBack)
{
    // 2.5 times: screen pixels are two and three window pixels wide in turn.
    ScreenView v = fit_view(512, 256, 1280, 640);
    EXPECT_EQ(view_to_screen_x(v, 0), 0);
    EXPECT_EQ(view_to_screen_x(v, 2), 0);
    EXPECT_EQ(view_to_screen_x(v, 3), 1);
    EXPECT_EQ(view_to_screen_x(v, 5), 2);
    EXPECT_EQ(view_to_screen_x(v, 1279), 511);
    EXPECT_EQ(view_to_window_x(v, 1), 3);
    EXPECT_EQ(view_to_window_x(v, 2), 5);
    EXPECT_EQ(view_to_window_x(v, 512), 1280);
    // With bars: positions left of the screen lie before its first pixel.
    ScreenView b = fit_view(512, 256, 1600, 600);
    EXPECT_EQ(view_to_screen_x(b, 200), 0);
    EXPECT_LT(view_to_screen_x(b, 199), 0);
    EXPECT_EQ(view_to_window_x(b, 0), 200);
    EXPECT_EQ(view_to_window_y(b, 128), 300);
    // Every screen pixel's first window position maps back onto that pixel, at any size.
    for (int w : {512, 700, 1024, 1280, 1536, 2000}) {
        ScreenView s = fit_view(512, 256, w, w / 2);
        for (int x = 0; x < 512; ++x) EXPECT_EQ(view_to_screen_x(s, view_to_window_x(s, x)), x) << w;
    }
}

TEST(ScreenView, ScalingCopiesTheScreenPixelUnderEachWindowPixel)
{
    std::vector<uint32_t> src(512 * 256);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
    for (int w : {512, 640, 1024, 1280, 1536}) {
        ScreenView v = fit_view(512, 256, w, w / 2);
        const int stride = v.out_w * 4 + 8;
        std::vector<uint8_t> dst(static_cast<size_t>(stride) * v.out_h, 0xEE);
        scale_image(v, reinterpret_cast<const uint8_t*>(src.data()), dst.data(), stride, 4, 0, 0, v.out_w, v.out_h);
        long bad = 0;
        for (int y = 0; y < v.out_h; ++y)
            for (int x = 0; x < v.out_w; ++x) {
                uint32_t p;
                std::memcpy(&p, dst.data() + static_cast<size_t>(y) * stride + 4 * x, 4);
                if (p != src[static_cast<size_t>(view_to_screen_y(v, y)) * 512 + view_to_screen_x(v, x)]) ++bad;
            }
        EXPECT_EQ(bad, 0) << w;
        // The padding at the end of each line is left alone.
        EXPECT_EQ(dst[static_cast<size_t>(stride) - 1], 0xEE) << w;
    }
    // Only the asked part is written, in every pixel size.
    for (int pb : {1, 2, 3, 4}) {
        ScreenView v = fit_view(512, 256, 1024, 512);
        std::vector<uint8_t> s(512 * 256 * static_cast<size_t>(pb), 0x11);
        std::vector<uint8_t> dst(1024u * 512 * static_cast<size_t>(pb), 0);
        scale_image(v, s.data(), dst.data(), 1024 * pb, pb, 10, 20, 30, 25);
        long inside = 0, outside = 0;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024 * pb; ++x) {
                const bool in = y >= 20 && y < 25 && x >= 10 * pb && x < 30 * pb;
                const uint8_t got = dst[static_cast<size_t>(y) * 1024 * pb + x];
                if (in && got == 0x11) ++inside;
                if (!in && got != 0) ++outside;
            }
        EXPECT_EQ(inside, 20 * 5 * pb) << pb;
        EXPECT_EQ(outside, 0) << pb;
    }
}

}  // namespace
