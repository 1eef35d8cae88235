// Screen conversion and the change scan, checked against a reference decoding of the QL's
// screen layout written independently here, on a machine without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "cpu/bus.h"
#include "harness.h"
#include "ql_screen_reference.h"
#include "hw/zx8302.h"
#include "x11/view.h"
#include "x11/window.h"
#include "x11/screen_convert.h"

namespace {

constexpr uint32_t kLo = 0x20000;

int ref_index(int x, int y, int mode) { return ql_pixel_index(mem() + kLo, x, y, mode); }

uint32_t pixel_at(const uint8_t* img, int pb, size_t i)
{
    uint32_t v = 0;
    for (int b = 0; b < pb; ++b) v |= static_cast<uint32_t>(img[i * pb + b]) << (8 * b);
    return v;
}

class ScreenConv : public ::testing::Test {
protected:
    TestMachine m;
    std::vector<uint8_t> buf;
    void SetUp() override
    {
        qlscreen = {kLo, kLo + 0x8000, 0x8000, 128, 256, 512};
        vm_setscreen();
        buf.assign(512 * 256 * 4 + 256, 0);
        host_window.image_buf = host_window.scaled_buf = buf.data();
        // Distinct values in every byte, so that a swapped byte or a wrong entry shows.
        for (int i = 0; i < 16; ++i) host_window.colors[i] = 0x10203040u * static_cast<uint32_t>(i + 1) + 0x01050709u;
        host_window.drawable = 0;
        host_window.push_when_converted = 0;
        screen_changes.do_update = 0;
        empty_rect();
        zx8302.display_mode = 4;
    }
    void TearDown() override { host_window.image_buf = host_window.scaled_buf = nullptr; }
    void fill_random(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (uint32_t a = kLo; a < kLo + 0x8000; ++a) poke_b(a, rng() & 0xFF);
    }
};

TEST_F(ScreenConv, EveryPixelFormatMatchesTheReferenceInBothModes)
{
    struct Case { Converter conv; int pb; };
    const Case cases[] = {{QL2Pixmap8, 1}, {QL2Pixmap16, 2}, {QL2Pixmap24, 3}, {QL2Pixmap32, 4}};
    fill_random(7);
    for (int mode : {4, 8}) {
        zx8302.display_mode = mode;
        for (const Case& c : cases) {
            std::fill(buf.begin(), buf.end(), 0);
            c.conv(kLo, buf.data(), kLo, kLo + 0x8000);
            uint32_t mask = c.pb == 4 ? 0xFFFFFFFFu : (1u << (8 * c.pb)) - 1;
            int bad = 0;
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 512; ++x) {
                    uint32_t want = host_window.colors[ref_index(x, y, mode)] & mask;
                    if (pixel_at(buf.data(), c.pb, static_cast<size_t>(y) * 512 + x) != want) ++bad;
                }
            EXPECT_EQ(bad, 0) << "mode " << mode << ", " << c.pb << " bytes per pixel";
        }
    }
}

TEST_F(ScreenConv, Mode8FlashBitSelectsTheTintedEntriesAndDoublesPixels)
{
    zx8302.display_mode = 8;
    // One word: pixels G F / R B = (green, flash), (red+blue), (white+flash), (black).
    poke_b(kLo, 0b11001100);  // even: px0 G=1 F=1, px1 0 0, px2 G=1 F=1, px3 0 0
    poke_b(kLo + 1, 0b00111100);  // odd: px0 R=0 B=0, px1 R=1 B=1, px2 R=1 B=1, px3 0 0
    QL2Pixmap32(kLo, buf.data(), kLo, kLo + 2);
    const int want[4] = {12, 3, 15, 0};
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(pixel_at(buf.data(), 4, 2 * q), host_window.colors[want[q]]) << "QL pixel " << q;
        EXPECT_EQ(pixel_at(buf.data(), 4, 2 * q + 1), host_window.colors[want[q]]) << "QL pixel " << q;
    }
}

TEST_F(ScreenConv, ZoomRepeatsEveryPixelInBothDirections)
{
    fill_random(3);
    QL2Pixmap32(kLo, buf.data(), kLo, kLo + 0x8000);
    for (int z : {2, 3, 4}) {
        int stride = 512 * z * 4 + 12;  // a padded X image line
        std::vector<uint8_t> zbuf(static_cast<size_t>(stride) * 256 * z);
        scale_image(fit_view(512, 256, 512 * z, 256 * z), buf.data(), zbuf.data(), stride, 4, 0, 0, 512 * z, 256 * z);
        int bad = 0;
        for (int Y = 0; Y < 256 * z; Y += 1)
            for (int X = 0; X < 512 * z; X += 1) {
                uint32_t v;
                std::memcpy(&v, zbuf.data() + static_cast<size_t>(Y) * stride + 4 * X, 4);
                if (v != pixel_at(buf.data(), 4, static_cast<size_t>(Y / z) * 512 + X / z)) ++bad;
            }
        EXPECT_EQ(bad, 0) << "zoom " << z;
    }
}

TEST_F(ScreenConv, MonochromeShowsAHiddenColourChangeAsOneEdgePixel)
{
    host_window.colors[0] = 0;
    host_window.colors[1] = 0;
    // Mode 4 line: pixels 0-3 black, 4-7 red (both map to level 0): one edge pixel of level 1.
    poke_b(kLo, 0x00);
    poke_b(kLo + 1, 0x0F);
    std::fill(buf.begin(), buf.end(), 0);
    QL2Pixmap2(kLo, buf.data(), kLo, kLo + 2);
    EXPECT_EQ(buf[0], 0x10) << "bit 4 (the first red pixel) only";
}

TEST_F(ScreenConv, ChooseConverterFollowsDepthAndPixelSize)
{
    EXPECT_EQ(choose_converter(1, 1), QL2Pixmap2);
    EXPECT_EQ(choose_converter(8, 8), QL2Pixmap8);
    EXPECT_EQ(choose_converter(16, 16), QL2Pixmap16);
    EXPECT_EQ(choose_converter(24, 24), QL2Pixmap24);
    EXPECT_EQ(choose_converter(24, 32), QL2Pixmap32);
}

// The scan: marked pages against the shadow copy.
TEST_F(ScreenConv, NothingMarkedConvertsNothingAndMarkedButEqualConvertsNothing)
{
    do_scrconv();  // the first pass converts the whole screen (the shadow starts as 0xFF)
    EXPECT_EQ(host_window.dirty_x1, 0);
    EXPECT_EQ(host_window.dirty_y2, 256);
    empty_rect();
    unsigned long runs = host_window.conv_runs;
    do_scrconv();
    EXPECT_EQ(host_window.conv_runs, runs) << "no page marked";
    std::memset(screen_changes.scrModTable, 1, static_cast<size_t>(screen_changes.sct_size));
    do_scrconv();
    EXPECT_EQ(host_window.conv_runs, runs) << "marked pages without a change";
    EXPECT_GT(host_window.dirty_x1, host_window.dirty_x2) << "the rectangle stays empty";
}

TEST_F(ScreenConv, WritesThroughTheBusAreFoundWithTheirRectangle)
{
    screen_changes.do_update = 1;
    set_page_kind(kLo, 0x8000, kPageScreen);
    do_scrconv();
    empty_rect();
    // A run inside one line: bytes 10 and 11 of line 5.
    WriteWord(kLo + 5 * 128 + 10, 0xFFFF);
    EXPECT_NE(screen_changes.scrModTable[0], 0) << "the bus marked the page";
    EXPECT_EQ(page_kind(kLo), kPageRam) << "the first write turns the page into plain RAM";
    do_scrconv();
    EXPECT_EQ(host_window.dirty_y1, 5);
    EXPECT_EQ(host_window.dirty_y2, 5);
    // The run is the 8-byte unit at bytes 8 to 15; it ends one unit past the first equal
    // unit (byte 24), so the columns are 4 * 8 to 4 * 24 + 4.
    EXPECT_EQ(host_window.dirty_x1, 32);
    EXPECT_EQ(host_window.dirty_x2, 100);
    EXPECT_EQ(page_kind(kLo), kPageScreen) << "tracking re-armed";
    EXPECT_EQ(pixel_at(buf.data(), 4, 5 * 512 + 40), host_window.colors[7]);
    EXPECT_EQ(screen_changes.scrModTable[0], 0);
}

TEST_F(ScreenConv, ARunStraddlingAPageBoundaryIsFollowedIntoTheNextPage)
{
    screen_changes.do_update = 1;
    do_scrconv();
    empty_rect();
    // Bytes 0x0FF8 to 0x1007: the last unit of page 0 and the first of page 1; only page 0 is
    // marked by hand, as a write behind the bus would leave it.
    for (uint32_t a = kLo + 0xFF8; a < kLo + 0x1008; ++a) poke_b(a, 0xFF);
    screen_changes.scrModTable[0] = 1;
    do_scrconv();
    EXPECT_EQ(pixel_at(buf.data(), 4, (0x1004 / 128) * 512 + 4 * (0x1004 % 128)), host_window.colors[7]) << "the part in page 1 was converted";
    EXPECT_EQ(std::memcmp(screen_changes.oldscr + 0xFF8, mem() + kLo + 0xFF8, 16), 0);
}

TEST_F(ScreenConv, ARunEndingAtTheEndOfTheScreenIsClipped)
{
    do_scrconv();
    empty_rect();
    poke_w(kLo + 0x8000 - 2, 0xAAAA);
    screen_changes.scrModTable[screen_changes.sct_size - 1] = 1;
    do_scrconv();
    EXPECT_EQ(host_window.dirty_y1, 255);
    EXPECT_EQ(host_window.dirty_y2, 256);
    int x = host_window.dirty_x1, y = host_window.dirty_y1, w = host_window.dirty_x2 - host_window.dirty_x1 + 1, h = host_window.dirty_y2 - host_window.dirty_y1 + 1;
    QClip(&x, &y, &w, &h);
    EXPECT_EQ(y + h, 256);
    EXPECT_LE(x + w, 512);
}

TEST_F(ScreenConv, WithTheWindowUnmappedWritesWaitForTheFirstFlush)
{
    do_scrconv();
    empty_rect();
    unsigned long runs = host_window.conv_runs;
    poke_w(kLo + 0x4000, 0x1234);
    screen_changes.scrModTable[4] = 1;
    FlushDisplay();  // host_window.drawable is 0
    EXPECT_EQ(host_window.conv_runs, runs);
    EXPECT_EQ(screen_changes.scrModTable[4], 1);
}

// A full 512 x 256 screen into a 24-bit visual's 32-bit image, zoomed by 2.
TEST_F(ScreenConv, FullScreenAtZoom2IsFast)
{
    fill_random(11);
    std::vector<uint8_t> zbuf(1024u * 512 * 4);
    double best = 1e9;
    for (int rep = 0; rep < 20; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        QL2Pixmap32(kLo, buf.data(), kLo, kLo + 0x8000);
        scale_image(fit_view(512, 256, 1024, 512), buf.data(), zbuf.data(), 1024 * 4, 4, 0, 0, 1024, 512);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, ms);
    }
    std::printf("full screen, 32-bit pixels, zoom 2: %.3f ms\n", best);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "timing is not meaningful under the address sanitizer";
#endif
#endif
    EXPECT_LT(best, 2.0);
}

}  // namespace
