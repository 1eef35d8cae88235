// Screenshots of the QL screen.
//
// A word of screen memory holds 8 pixels in mode 4: the high byte the green bits, the low
// byte the red bits, leftmost pixel in bit 7; green and red together are white. In mode 8 it
// holds 4 pixels, each two bits of both bytes: green and flash in the high byte, red and blue
// in the low; each is shown two pixels wide.
#include "x11/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cpu/bus.h"
#include "host/settings.h"
#include "hw/zx8302.h"
#include "host/full_io.h"
#include "x11/png.h"

namespace {

constexpr uint32_t kRgb[8] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};

void put_pixel(uint8_t* p, int colour)
{
    p[0] = static_cast<uint8_t>(kRgb[colour] >> 16);
    p[1] = static_cast<uint8_t>(kRgb[colour] >> 8);
    p[2] = static_cast<uint8_t>(kRgb[colour]);
}

}  // namespace

std::vector<uint8_t> screen_rgb()
{
    const int w = qlscreen.xres, h = qlscreen.yres;
    const uint32_t linel = qlscreen.linel;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
    const bool mode8 = zx8302.display_mode == 8;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 8) {
            uint32_t a = (qlscreen.zk_lo + static_cast<uint32_t>(y) * linel + static_cast<uint32_t>(x / 4)) & kAddressMask;
            if (a + 1 >= kSpaceSize) break;
            const uint8_t hi = mem()[a], lo = mem()[a + 1];
            uint8_t* out = rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
            for (int i = 0; i < 8 && x + i < w; ++i) {
                int colour;
                if (mode8) {
                    const int s = 7 - 2 * (i / 2);
                    colour = (((hi >> s) & 1) << 2) | (((lo >> s) & 1) << 1) | ((lo >> (s - 1)) & 1);
                } else {
                    const int g = (hi >> (7 - i)) & 1, r = (lo >> (7 - i)) & 1;
                    colour = g ? (r ? 7 : 4) : (r ? 2 : 0);
                }
                put_pixel(out + 3 * i, colour);
            }
        }
    }
    return rgb;
}

int save_screenshot(const char* path)
{
    std::vector<uint8_t> png = encode_png(qlscreen.xres, qlscreen.yres, screen_rgb().data());
    if (png.empty()) return -1;
    std::string name;
    int fd = -1;
    if (path) {
        name = path;
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else {
        for (int n = 1; n < 10000 && fd < 0; ++n) {
            name = "zk-screen-" + std::to_string(n) + ".png";
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        std::perror("could not save screenshot");
        return -1;
    }
    bool ok = write_fully(fd, png.data(), png.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::perror("could not save screenshot");
        return -1;
    }
    if (verbose > 1) std::printf("screenshot saved as %s\n", name.c_str());
    return 0;
}
