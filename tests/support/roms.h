// Where the tests find the QL's ROM images: $ZK_TEST_ROMS, or ../shared/roms beside the
// repository. A test that needs an image skips when it is not there, except in CI, where the
// images are always beside the checkout: there a missing image means a broken set-up, and the
// test fails rather than passing unnoticed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

inline std::string rom_dir()
{
    if (const char* d = std::getenv("ZK_TEST_ROMS")) return d;
    return std::string(ZK_SOURCE_DIR) + "/../shared/roms";
}

inline std::string rom_path(const std::string& name) { return rom_dir() + "/" + name; }

inline bool have_rom(const std::string& name) { return ::access(rom_path(name).c_str(), R_OK) == 0; }

inline bool missing_rom_is_failure()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// Leaves the test for a ROM image that is not there: a skip, or in CI a failure.
#define ZK_MISSING_ROM(path)                                                                        \
    if (missing_rom_is_failure())                                                                   \
        GTEST_FAIL() << "ROM image " << (path) << " not found, and in CI the ROMs must be there";   \
    else                                                                                            \
        GTEST_SKIP() << "ROM image " << (path) << " not found (set ZK_TEST_ROMS to the ROM directory)"

#define REQUIRE_ROM(name)                                                                           \
    do {                                                                                            \
        if (!have_rom(name)) {                                                                      \
            ZK_MISSING_ROM(rom_path(name));                                                         \
        }                                                                                           \
    } while (0)
