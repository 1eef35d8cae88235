// Where the QL screen sits in the window. The window may have any size: the screen is scaled
// to the largest size that fits it with the QL's proportions kept, centred, with black bars
// on the two sides left over. Each window pixel shows the screen pixel under its top left
// corner, so a whole-number scale repeats every pixel exactly and stays crisp.
#pragma once

#include <cstdint>

struct ScreenView {
    int src_w = 512, src_h = 256;  // the screen, host pixels
    int win_w = 512, win_h = 256;  // the window
    int out_w = 512, out_h = 256;  // the scaled screen inside it
    int off_x = 0, off_y = 0;      // its top left corner in the window
};

// Fits a screen of src_w x src_h into a window of win_w x win_h.
ScreenView fit_view(int src_w, int src_h, int win_w, int win_h);
// The screen pixel a window position shows (outside the screen: beyond its edges).
int view_to_screen_x(const ScreenView& v, int x);
int view_to_screen_y(const ScreenView& v, int y);
// The first window position that shows a screen pixel (or the edge past the last one).
int view_to_window_x(const ScreenView& v, int x);
int view_to_window_y(const ScreenView& v, int y);

// Fills rows [y0, y1) and columns [x0, x1) of the scaled image dst (stride bytes a line, its
// origin the screen's top left corner) from the screen image src (src_w pixels a line);
// pb is the bytes per pixel of both.
void scale_image(const ScreenView& v, const uint8_t* src, uint8_t* dst, int stride, int pb, int x0, int y0, int x1, int y1);
