// Where the tests find the QL's ROM images: $ZK_TEST_ROMS, or ../shared/roms beside the
// repository.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "missing_rom.h"

inline std::string rom_dir()
{
    // The variable wins whenever it is set, even to a directory that does not exist.
    if (const char* d = std::getenv("ZK_TEST_ROMS")) return d;
    return std::string(ZK_SOURCE_DIR) + "/../shared/roms";
}

inline std::string rom_path(const std::string& name) { return rom_dir() + "/" + name; }

// Tests for read permission, so a file that exists but cannot be read counts as missing.
inline bool have_rom(const std::string& name) { return ::access(rom_path(name).c_str(), R_OK) == 0; }

// A macro, so that ZK_MISSING_ROM expands in the body of the calling test. The do-while makes it a
// single statement that takes a semicolon, even in an unbraced if-else.
#define REQUIRE_ROM(name)                                                                      \
    do {                                                                                       \
        if (!have_rom(name)) {                                                                 \
            ZK_MISSING_ROM(rom_path(name));                                                    \
        }                                                                                      \
    } while (0)
