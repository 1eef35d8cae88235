// A small PNG writer: 8-bit RGB, no interlace, one compressed image data chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The PNG file for an image of width x height pixels, rgb holding 3 bytes per pixel, rows
// from the top; empty when the image cannot be compressed.
std::vector<uint8_t> encode_png(int width, int height, const uint8_t* rgb);
