// How long a test may wait for something on this machine.
//
// Tests wait for events (a line of output, a file, a socket's answer); a deadline only ends a
// wait that would otherwise never end, and is set at about ten times what the event takes on
// an ordinary machine. On a slow or heavily loaded one, ZK_TEST_TIME_SCALE (a factor, default
// 1, at most 100) stretches every such deadline at once: this is the one place it is read.
#pragma once

#include <chrono>
#include <cstdlib>

namespace test_time {

inline double scale()
{
    static const double factor = [] {
        const char* s = std::getenv("ZK_TEST_TIME_SCALE");
        if (!s || !*s) return 1.0;
        char* end = nullptr;
        const double v = std::strtod(s, &end);
        if (end == s || *end != '\0' || !(v >= 1.0)) return 1.0;
        return v > 100.0 ? 100.0 : v;
    }();
    return factor;
}

// A deadline of `ms` milliseconds on an ordinary machine, stretched for this one.
inline int scaled_ms(int ms) { return static_cast<int>(ms * scale()); }

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms) * scale()));
}

}  // namespace test_time
