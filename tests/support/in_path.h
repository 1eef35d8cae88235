// Whether a program that a test drives (Xvfb, xdotool, convert...) is installed: an
// executable of that name in a directory of $PATH.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

inline bool in_path(const char* prog)
{
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string f = p.substr(start, end - start) + "/" + prog;
        if (access(f.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}
