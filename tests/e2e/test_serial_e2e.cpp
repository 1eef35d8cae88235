// SER channels of the real zk with both ROMs, on a socat pseudo-terminal pair standing in
// for the line: the bytes both ways in modes R, C and Z, the line settings and BAUD, and the
// errors of units without a device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/output_lines.h"
#include "e2e/socat_line.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

class SerialE2E : public ::testing::TestWithParam<const char*> {
protected:
    ScratchDir scratch{"zk-ser"};
    void SetUp() override
    {
        REQUIRE_ROM(GetParam());
        dir = scratch.path();
        line = std::make_unique<SocatLine>(dir);
        if (!line->ok()) GTEST_SKIP() << "socat could not make a pseudo-terminal pair";
    }
    void TearDown() override
    {
        line.reset();
    }
    ZkRun run(const std::string& extra_config = "")
    {
        std::string cfg = dir + "/kavorc";
        std::ofstream(cfg) << "ROMDIR=" << rom_dir() << "\nSYSROM=" << GetParam() << "\nSER1="
                           << line->ql_device() << "\n" << extra_config;
        ZkRun r;
        r.args = {"-p"};
        r.env["KAVO_CFG"] = cfg;
        r.env["HOME"] = dir;
        r.env["QL_ROM"] = std::nullopt;
        return r;
    }
    // Sends BASIC lines and waits for the line they end by printing.
    static void step(ZkChild& zk, const std::string& basic, const std::string& done)
    {
        zk.send(basic + "\nPRINT \"" + done + "\"\n");
        ASSERT_TRUE(zk.wait_for_line(done, 20000)) << zk.out();
    }
    std::string dir;
    std::unique_ptr<SocatLine> line;
};

TEST_P(SerialE2E, TwoHundredLinesReachTheLine)
{
    ZkChild zk(run());
    // CLOSE needs a new line because the rest of a one-line FOR is its loop body.
    step(zk, "OPEN #3,ser1: FOR i=1 TO 200: PRINT #3,\"line \";i\nCLOSE #3", "sent");
    std::string want;
    for (int i = 1; i <= 200; ++i) want += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(line->receive(want.size()), want);
    zk.finish();
}

TEST_P(SerialE2E, ModeCBothWays)
{
    ZkChild zk(run());
    step(zk, "OPEN #3,ser1c: PRINT #3,\"out\"", "opened");
    // Mode C sends PRINT's newline as a carriage return; below, a received carriage return ends
    // the INPUT.
    EXPECT_EQ(line->receive(4), "out\r");
    line->send("typed\r");
    step(zk, "INPUT #3,a$: PRINT \"got \";a$;\"|\"", "read");
    EXPECT_TRUE(has_line(zk.out(), "got typed|")) << zk.out();
    zk.finish();
}

TEST_P(SerialE2E, RawModeKeepsCarriageReturns)
{
    ZkChild zk(run());
    step(zk, "OPEN #3,ser1r: PRINT #3,\"x\"", "opened");
    EXPECT_EQ(line->receive(2), "x\n");
    line->send("\r");
    step(zk, "c$=INKEY$(#3,500): PRINT \"code \";CODE(c$)", "read");
    EXPECT_TRUE(has_line(zk.out(), "code 13")) << zk.out();
    zk.finish();
}

TEST_P(SerialE2E, LoneCtrlZIsTheEndOfFileOnce)
{
    ZkChild zk(run());
    step(zk, "OPEN #3,ser1z", "opened");
    line->send("\x1a");
    step(zk, "c$=INKEY$(#3,500): PRINT \"code \";CODE(c$)", "first");
    EXPECT_TRUE(has_line(zk.out(), "code 26")) << zk.out();
    // Nothing was sent since the first read, so this one meets the end of file; the k afterwards
    // shows that the channel still reads.
    step(zk, "c$=INKEY$(#3,50)", "second");
    EXPECT_NE(zk.out().find("end of file"), std::string::npos) << zk.out();
    line->send("k");
    step(zk, "c$=INKEY$(#3,500): PRINT \"then \";c$", "third");
    EXPECT_TRUE(has_line(zk.out(), "then k")) << zk.out();
    zk.finish();
}

TEST_P(SerialE2E, ParityAndBaudReadBackOnTheLine)
{
    ZkChild zk(run());
    step(zk, "OPEN #3,ser1ob4800", "opened");
    termios t = line->ql_settings();
    // PARODD without CMSPAR is odd parity; after the reopening, CMSPAR without PARODD is space
    // parity.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(PARODD));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    step(zk, "BAUD 19200", "baud set");
    t = line->ql_settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
    step(zk, "CLOSE #3: OPEN #3,ser1s", "reopened");
    t = line->ql_settings();
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), static_cast<tcflag_t>(CMSPAR));
    step(zk, "BAUD 1234", "bad baud");
    EXPECT_NE(zk.out().find("bad parameter"), std::string::npos) << zk.out();
    zk.finish();
}

TEST_P(SerialE2E, UnitsWithoutALineGiveAnError)
{
    ZkChild zk(run("SER3=" + dir + "/no-such-tty\n"));
    step(zk, "OPEN #3,ser2", "two");
    step(zk, "OPEN #4,ser3", "three");
    step(zk, "OPEN #5,ser2eib19200", "four");
    size_t errors = 0;
    for (size_t at = zk.out().find("channel not open"); at != std::string::npos;
         at = zk.out().find("channel not open", at + 1))
        ++errors;
    // One error each for ser2, which has no configured device, ser3, whose path does not exist,
    // and ser2 with options in its name.
    EXPECT_EQ(errors, 3u) << zk.out();
    step(zk, "OPEN #3,ser1: PRINT #3,\"still\"", "one");
    EXPECT_EQ(line->receive(6), "still\n");
    zk.finish();
}

INSTANTIATE_TEST_SUITE_P(Roms, SerialE2E, ::testing::Values("js_rom", "minerva_rom"));

}  // namespace
