// A fixture with scratch directories for host drives: MDV1_, WIN1_ and a directory outside
// both, which names on the drives must never reach. Removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "e2e/zk_process.h"

class HostDriveDirs : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_REQUIRE_ROM("js_rom");
        char name[] = "/tmp/zk-drives-e2e-XXXXXX";
        root = mkdtemp(name);
        mdv = root / "mdv";
        win = root / "win";
        outside = root / "outside";
        for (const std::filesystem::path& p : {mdv, win, outside}) std::filesystem::create_directories(p);
    }
    void TearDown() override
    {
        if (!root.empty()) std::filesystem::remove_all(root);
    }

    std::filesystem::path root, mdv, win, outside;
};
