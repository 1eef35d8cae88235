// A fixture with scratch directories for host drives: MDV1_, WIN1_ and a directory outside
// both, which names on the drives must never reach. Removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

class HostDriveDirs : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-drives-e2e"};
    void SetUp() override
    {
        REQUIRE_ROM("js_rom");
        root = scratch.path();
        mdv = root / "mdv";
        win = root / "win";
        outside = root / "outside";
        for (const std::filesystem::path& p : {mdv, win, outside}) std::filesystem::create_directories(p);
    }

    std::filesystem::path root, mdv, win, outside;
};
