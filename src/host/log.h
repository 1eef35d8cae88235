// zk's own messages to the person running it.
//
// Standard output belongs to the QL (in script mode it is the QL's console), so every message
// of the emulator itself goes to standard error, one line each, prefixed "zk: ". Whether a
// message is printed depends on its level and the verbosity (`verbose`, option -v):
//   kError    zk cannot do what was asked: it exits, or leaves out a device or a setting
//             that was asked for. Printed at every verbosity, even -v 0.
//   kWarning  something was asked badly or works only in part (a bad setting, a host call
//             that failed for a device). Printed from -v 1.
//   kNotice   what zk chose or found that a user may want to know. Printed from -v 2, the
//             default.
//   kDetail   tracing for someone looking into zk itself. Printed from -v 3.
#pragma once

#include <cstddef>
#include <set>
#include <string>

enum LogLevel { kError = 0, kWarning = 1, kNotice = 2, kDetail = 3 };

// The verbosity (option -v): 0 errors only, 1 warnings too, 2 notices (the default), 3 details.
// Global because every layer's messages ask it, from start-up on, before any object exists.
extern int verbose;

// True when a message of this level would be printed.
bool log_enabled(LogLevel level);

// Prints one message line; the text is formatted as by printf and needs no newline.
void log_message(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints a message only the first time this flag is seen unset, and sets it: for a
// diagnostic that a program could otherwise cause in a loop.
void log_once(bool& said, LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The keys (a host path, a device and its error) a message has been printed for, so that a
// message that a program could cause again and again is printed once for each. A limit
// bounds what a program that makes ever new keys can make it remember: past it, every key
// counts as said.
class LogOnce {
public:
    explicit LogOnce(size_t limit = 0) : limit_(limit) {}
    // True the first time `key` is seen.
    bool first(const std::string& key)
    {
        if (limit_ && said_.size() >= limit_) return false;
        return said_.insert(key).second;
    }

private:
    size_t limit_;
    std::set<std::string> said_;
};
