// The PRT device: the command it runs, what reaches the command, translation, and input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "drivers/boot_device.h"
#include "drivers/charset.h"
#include "drivers/device_driver.h"
#include "drivers/printer.h"
#include "qdos/strings.h"
#include "harness.h"
#include "qdos/abi.h"
#include "host/settings.h"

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

// The locale variables for a while: LANG as given, the two that would override it unset.
class Locale {
public:
    explicit Locale(const char* lang)
    {
        for (const char* v : kVars) {
            const char* was = std::getenv(v);
            saved_.push_back(was ? std::optional<std::string>(was) : std::nullopt);
            ::unsetenv(v);
        }
        ::setenv("LANG", lang, 1);
    }
    ~Locale()
    {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) ::setenv(kVars[i], saved_[i]->c_str(), 1);
            else ::unsetenv(kVars[i]);
        }
    }

private:
    static constexpr const char* kVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

class Printer : public ::testing::Test {
protected:
    TestMachine m;
    TempFile out;
    std::string saved_cmd;

    void SetUp() override { saved_cmd = settings.prtcmd; }
    void TearDown() override { settings.prtcmd = saved_cmd; }

    void set_prtcmd(const std::string& c) { settings.prtcmd = c; }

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
        cpu.reg[0] = qdos::kIoSstrg;
        cpu.reg[2] = static_cast<int32_t>(text.size());
        cpu.set_areg(1, 0x31000);
        prt_io(0, priv);
    }
};

TEST_F(Printer, ConfiguredCommandRunsSilently)
{
    set_prtcmd("cat >" + out.path());
    int err;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    void* p = open("prt", &err);
    std::string said = testing::internal::GetCapturedStderr();
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(said, "");
    EXPECT_EQ(printed, "");
    send(p, "hello, printer\n");
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_EQ(cpu.reg[1], 15);
    prt_close(0, p);  // waits for the command: the file is complete afterwards
    EXPECT_EQ(out.contents(), "hello, printer\n");
}

TEST_F(Printer, OptionsAreAppendedAndTheCommandLineShownTwice)
{
    // The shell takes the redirection wherever it stands; -n is cat's option to number lines.
    set_prtcmd("cat >" + out.path());
    Locale latin1("C");
    int err;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    void* p = open("prt_-n", &err);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // standard output is the QL's
    ASSERT_NE(p, nullptr);
    const std::string line = "zk: executing command \xB4" "cat >" + out.path() + " -n\xB4\n";
    EXPECT_EQ(said, line + line);
    send(p, "a\nb\n");
    prt_close(0, p);
    EXPECT_EQ(out.contents(), "     1\ta\n     2\tb\n");
}

// The line that shows the command is text for the terminal: the QL's bytes of the command and
// the accents around it in the terminal's character set.
TEST_F(Printer, CommandLineIsShownInTheTerminalsCharacterSet)
{
    struct Case {
        const char* lang;
        int chars;
        std::string accent, command;
    } cases[] = {
        {"C.UTF-8", kScriptCharsAuto, "\xC2\xB4", "true \xC3\xA9\xC3\x84 "},
        {"de_DE.utf8", kScriptCharsAuto, "\xC2\xB4", "true \xC3\xA9\xC3\x84 "},
        {"C", kScriptCharsAuto, "\xB4", "true \xE9\xC4 "},
        {"C.UTF-8", kScriptCharsLatin1, "\xB4", "true \xE9\xC4 "},
        {"C", kScriptCharsUtf8, "\xC2\xB4", "true \xC3\xA9\xC3\x84 "},
        {"C.UTF-8", kScriptCharsRaw, "\xB4", "true \x83\xA0 "},
    };
    const int saved_chars = settings.script_chars;
    for (const Case& c : cases) {
        Locale locale(c.lang);
        settings.script_chars = c.chars;
        int err;
        testing::internal::CaptureStderr();
        void* p = open("prt!true \x83\xA0", &err);  // QL codes of e acute and A umlaut
        std::string said = testing::internal::GetCapturedStderr();
        ASSERT_NE(p, nullptr);
        prt_close(0, p);
        const std::string line = "zk: executing command " + c.accent + c.command + c.accent + "\n";
        EXPECT_EQ(said, line + line) << c.lang << " " << c.chars;
    }
    settings.script_chars = saved_chars;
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
    // A TRA table at 0x38000: the flag, the offsets of the two tables from its start, and the
    // one-to-one table right after them.
    const uint32_t tra = 0x38000;
    poke_w(tra, 0x4AFB);
    poke_w(tra + 2, 6);
    poke_w(tra + 4, 0);
    for (int c = 0; c < 256; ++c) poke_b(tra + 6 + static_cast<uint32_t>(c), static_cast<uint8_t>(c));
    poke_b(tra + 6 + 'a', 'A');
    poke_b(tra + 6 + 0x9F, '`');  // the QL's grave accent
    poke_l(qdos::kSysVars + qdos::kSvTrtab, tra);

    set_prtcmd("cat >" + out.path());
    int err;
    void* p = open("prtt", &err);
    ASSERT_NE(p, nullptr);
    send(p, "banana\x9F");
    EXPECT_EQ(cpu.reg[1], 7);
    prt_close(0, p);
    EXPECT_EQ(out.contents(), "bAnAnA`");
    poke_l(qdos::kSysVars + qdos::kSvTrtab, 0);
}

}  // namespace
