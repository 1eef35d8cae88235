// Where the tests find the QL's ROM images: $ZK_TEST_ROMS, or ../shared/roms beside the
// repository. A test that needs an image skips when it is not there, except in CI, where the
// images are always beside the checkout: there a missing image means a broken set-up, and the
// test fails rather than passing unnoticed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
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

// A system ROM and, at 0xC000, an extension ROM or none, under a label that names the tests
// run on it.
struct RomSetup {
    const char* label;
    const char* sysrom;
    const char* extension;  // loaded at 0xC000, or null
};

// Test parameters print as their label.
inline void PrintTo(const RomSetup& s, std::ostream* os) { *os << s.label; }

// The configuration lines that load the set-up from `dir`.
inline std::string rom_config(const RomSetup& s, const std::string& dir = rom_dir())
{
    std::string cfg = "ROMDIR=" + dir + "/\nSYSROM=" + s.sysrom + "\n";
    if (s.extension) cfg += std::string("ROMIM=") + s.extension + ",0xC000\n";
    return cfg;
}

#define REQUIRE_ROM_SETUP(s)                                                                        \
    do {                                                                                            \
        REQUIRE_ROM((s).sysrom);                                                                    \
        if ((s).extension) REQUIRE_ROM((s).extension);                                              \
    } while (0)
