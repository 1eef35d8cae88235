// The QL screen saved as a PNG file, decoded from screen memory (so it shows what the QL
// shows, whatever the window's visual or zoom).
#pragma once

#include <cstdint>
#include <vector>

// The screen as 8-bit RGB, qlscreen.xres x qlscreen.yres pixels, rows from the top.
std::vector<uint8_t> screen_rgb();
// Saves the screen at path, or, with none, as the first free "zk-screen-N.png" in the
// current directory. 0, or -1 when it could not be written.
int save_screenshot(const char* path);
