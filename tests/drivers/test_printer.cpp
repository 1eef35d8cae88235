// The PRT device: the command it runs, what reaches the command, translation, and input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/vm.h"
#include "drivers/QL_boot.h"
#include "drivers/QL_cconv.h"
#include "drivers/QL_driver.h"
#include "drivers/QL_printer.h"
#include "machine/qstring.h"
#include "harness.h"
#include "machine/QL_config.h"

namespace {

class TempFile {
public:
    TempFile()
    {
        char name[] = "/tmp/zk-prt-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) ::close(fd);
        path_ = name;
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string contents() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

class Printer : public ::testing::Test {
protected:
    TestMachine m;
    TempFile out;
    std::string saved_cmd;

    void SetUp() override { saved_cmd = ZKD.prtcmd; }
    void TearDown() override { ZKD.prtcmd = saved_cmd; }

    void set_prtcmd(const std::string& c) { ZKD.prtcmd = c; }

    // Decodes and opens as DrvOpen does; returns the private record or null.
    void* open(const std::string& name, int* err)
    {
        poke_qstr(0x30000, name);
        int t = prt_test(0, 0x30000);
        if (t != 1) {
            *err = t;
            return nullptr;
        }
        void* priv = nullptr;
        *err = prt_open(0, &priv);
        return priv;
    }
    void send(void* priv, const std::string& text)
    {
        std::memcpy(mem() + 0x31000, text.data(), text.size());
        reg[0] = 0x07;
        reg[2] = static_cast<int32_t>(text.size());
        set_areg(1, 0x31000);
        prt_io(0, priv);
    }
};

TEST_F(Printer, ConfiguredCommandRunsSilently)
{
    set_prtcmd("cat >" + out.path());
    int err;
    testing::internal::CaptureStdout();
    void* p = open("prt", &err);
    std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(said, "");
    send(p, "hello, printer\n");
    EXPECT_EQ(reg[0], 0);
    EXPECT_EQ(reg[1], 15);
    prt_close(0, p);  // waits for the command: the file is complete afterwards
    EXPECT_EQ(out.contents(), "hello, printer\n");
}

TEST_F(Printer, OptionsAreAppendedAndTheCommandLineShownTwice)
{
    // The shell takes the redirection wherever it stands; -n is cat's option to number lines.
    set_prtcmd("cat >" + out.path());
    int err;
    testing::internal::CaptureStdout();
    void* p = open("prt_-n", &err);
    std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    const std::string line = "executing command \xB4" "cat >" + out.path() + " -n\xB4\n";
    EXPECT_EQ(said, line + line);
    send(p, "a\nb\n");
    prt_close(0, p);
    EXPECT_EQ(out.contents(), "     1\ta\n     2\tb\n");
}

TEST_F(Printer, OwnCommandReplacesTheConfiguredOne)
{
    set_prtcmd("false");
    int err;
    testing::internal::CaptureStdout();
    void* p = open("prt!tr a-z A-Z >" + out.path(), &err);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    send(p, "shout");
    prt_close(0, p);
    EXPECT_EQ(out.contents(), "SHOUT");
}

TEST_F(Printer, BadNameAndNoInput)
{
    int err;
    EXPECT_EQ(open("PRTX", &err), nullptr);
    EXPECT_EQ(err, -1);  // DrvOpen turns this into a bad device name
    EXPECT_EQ(prt_read(nullptr, nullptr, 1), QERR_EF);
    EXPECT_EQ(prt_pend(nullptr), QERR_EF);
}

TEST_F(Printer, TranslatesThroughTheQdosTable)
{
    // A TRA table at 0x38000: the flag, then the one-to-one table right after the offset word.
    const uint32_t tra = 0x38000;
    poke_w(tra, 0x4AFB);
    poke_w(tra + 2, 4);  // table at tra + 2 + 4
    poke_w(tra + 4, 0);
    for (int c = 0; c < 256; ++c) poke_b(tra + 6 + static_cast<uint32_t>(c), static_cast<uint8_t>(c));
    poke_b(tra + 6 + 'a', 'A');
    poke_b(tra + 6 + 0x9F, '`');  // the QL's grave accent
    poke_l(0x28146, tra);

    set_prtcmd("cat >" + out.path());
    int err;
    void* p = open("prtt", &err);
    ASSERT_NE(p, nullptr);
    send(p, "banana\x9F");
    EXPECT_EQ(reg[1], 7);
    prt_close(0, p);
    EXPECT_EQ(out.contents(), "bAnAnA`");
    poke_l(0x28146, 0);
}

}  // namespace
