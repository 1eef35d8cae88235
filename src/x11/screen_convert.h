// Turning QL screen memory into host pixels, and finding what changed since the last time.
//
// The bus marks every screen page written since the last conversion (scrModTable); the scan
// compares the marked pages with the shadow copy oldscr in 8-byte units, converts each run of
// changed bytes into the unzoomed host image host_window.image_buf and widens the dirty rectangle.
// Nothing here talks to the X server: draw_chunk and redraw_screen (x.cpp) put the result on
// the window.
#pragma once

#include <cstdint>

#include "x11/window.h"



// One converter per host pixel format: screen bytes from..to (emulated addresses, screen
// base st) into data, at the position of from in the unzoomed image.
void QL2Pixmap2(uint32_t st, uint8_t* data, uint32_t from, uint32_t to);
void QL2Pixmap8(uint32_t st, uint8_t* data, uint32_t from, uint32_t to);
void QL2Pixmap16(uint32_t st, uint8_t* data, uint32_t from, uint32_t to);
void QL2Pixmap24(uint32_t st, uint8_t* data, uint32_t from, uint32_t to);
void QL2Pixmap32(uint32_t st, uint8_t* data, uint32_t from, uint32_t to);
// The converter for a visual depth and image bits per pixel.
Converter choose_converter(int depth, int bits_per_pixel);

// Converts one changed run and widens the dirty rectangle.
void conv_chunk(uint32_t from, uint32_t to);
// Scans the marked pages, converts every changed run, clears the marks and re-arms the write
// tracking; pushes the rectangle when host_window.push_when_converted is set.
void do_scrconv();
void scrconv();
// Clips a rectangle to the host image.
void QClip(int* x, int* y, int* w, int* h);
// Empties the dirty rectangle.
void empty_rect();

