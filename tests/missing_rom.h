// A test that needs a ROM image skips when the image is not there, except in CI, where the
// images are always beside the checkout: there a missing image means a broken set-up, and
// the test fails rather than passing unnoticed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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
