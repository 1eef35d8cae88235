// Measuring unsigned 8-bit samples: frequency from the crossings of the midline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Frequency in Hz of a wave around 0x80 over samples [from, to) at rate.
inline double crossing_frequency(const std::string& s, size_t from, size_t to, int rate)
{
    if (to > s.size()) to = s.size();
    if (to <= from + 1) return 0;
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        bool a = static_cast<uint8_t>(s[i - 1]) >= 0x80, b = static_cast<uint8_t>(s[i]) >= 0x80;
        if (a != b) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 3) return 0;
    // Half a period between neighbouring crossings.
    return (crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
}
