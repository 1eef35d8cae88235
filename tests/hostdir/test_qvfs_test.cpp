// The QVFS device's name test: which names are its own, which open keys it refuses, and what
// it says about names that lead to something other than a file or a named pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cpu/cpu.h"
#include "hostdir/qvfs_device.h"
#include "drivers/device_driver.h"
#include "qdos/strings.h"
#include "harness.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kName = 0x30000;

class QvfsTest : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-qvfs-unit"};
    void SetUp() override
    {
        dir = scratch.path();
        std::ofstream(dir / "file") << "x";
        fs::create_directories(dir / "sub");
    }
    int test(const std::string& name, int key)
    {
        poke_qstr(kName, name);
        cpu.reg[3] = key;
        qerrno = 0;
        return qvf_test(0, kName);  // the test routine does not use its device index
    }
    TestMachine m;
    fs::path dir;
};

TEST_F(QvfsTest, NamesOfTheDevice)
{
    struct Case {
        const char* name;
        bool ours;
        const char* path;
    } cases[] = {{"/etc/hostname", true, "etc/hostname"}, {"xvfs_/etc/hostname", true, "etc/hostname"},
                 {"XVFS_etc/hostname", true, "etc/hostname"}, {"XvFs_", true, ""},
                 {"xvfs", false, ""}, {"vfs_/etc", false, ""}, {"mdv1_x", false, ""}, {"", false, ""}};
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(qvfs_path(c.name, path), c.ours) << c.name;
        if (c.ours) {
            EXPECT_EQ(path, c.path) << c.name;
        }
    }
}

TEST_F(QvfsTest, KeysAndObjects)
{
    const std::string file = (dir / "file").string(), sub = (dir / "sub").string(), none = (dir / "none").string();
    struct Case {
        std::string name;
        int key;
        int result;
        int err;
    } cases[] = {
        {file, 0, 1, 0},       {file, 1, 1, 0},       {file, 2, -2, QERR_EX}, {file, 3, 1, 0},
        {file, 4, -2, QERR_NI}, {file, -1, -2, QERR_NI}, {file, 0xFF, -2, QERR_NI},  // D3.B = -1
        {none, 0, 0, 0},       {none, 1, 0, 0},       {none, 2, 1, 0},        {none, 3, 1, 0},
        {sub, 0, -2, QERR_NI}, {sub, 1, -2, QERR_NI}, {sub, 3, -2, QERR_NI},  {"/dev/null", 0, -2, QERR_NI},
        {file, 5, -2, QERR_BP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test(c.name, c.key), c.result) << c.name << " key " << c.key;
        EXPECT_EQ(qerrno, c.err) << c.name << " key " << c.key;
    }
}

TEST_F(QvfsTest, LongNamesAreCutAtTheLimit)
{
    std::string name = "/" + std::string(kQvfsMaxName + 100, 'a');
    EXPECT_EQ(test(name, 0), 0);  // no such file, and nothing read past the limit
}

}  // namespace
