#include "host/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

int verbose = 2;

bool log_enabled(LogLevel level) { return level == kError || verbose >= static_cast<int>(level); }

static void log_line(const char* format, std::va_list args) {
    // Formatted into one buffer and written with one call, so that a line is never
    // interleaved with another process's output on the same terminal.
    std::va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n < 0) return;
    std::string line = "zk: ";
    size_t head = line.size();
    line.resize(head + static_cast<size_t>(n) + 1);
    std::vsnprintf(line.data() + head, static_cast<size_t>(n) + 1, format, args);
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void log_message(LogLevel level, const char* format, ...) {
    if (!log_enabled(level)) return;
    std::va_list args;
    va_start(args, format);
    log_line(format, args);
    va_end(args);
}

void log_once(bool& said, LogLevel level, const char* format, ...) {
    if (said) return;
    said = true;
    if (!log_enabled(level)) return;
    std::va_list args;
    va_start(args, format);
    log_line(format, args);
    va_end(args);
}
