// Reads a gzip-compressed text file line by line (kept apart from the emulator's headers,
// whose type names zlib's would clash with).
#pragma once

#include <functional>
#include <string>

// Calls `line` for every line of the file, without its line ending. False if it cannot be read.
bool read_gz_lines(const std::string& path, const std::function<void(const std::string&)>& line);
