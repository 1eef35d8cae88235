// Screen geometry and the console driver hooks: large windows on a larger screen, the script
// console, and the Pointer Environment's screen description.
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/fake_qdos.h"
#include "qdos/strings.h"
#include "harness.h"
#include "qdos/abi.h"
#include "host/settings.h"
#include "host/signals.h"
#include "x11/large_screen.h"
#include "qdos/script_channel.h"

namespace {

struct Geometry {
    const char* text;
    int xres, yres;
    bool complains;
};

TEST(ParseScreen, SizesAndBadGeometry)
{
    const Geometry cases[] = {
        {"800x600", 800, 600, false}, {"400X200", 512, 256, false}, {"1024X768", 1024, 768, false},
        {"512x100", 512, 256, false}, {"800", 512, 256, true},      {"800x", 512, 256, true},
        {"x600", 512, 256, true},     {"800y600", 512, 256, true},  {"800x600z", 512, 256, true},
    };
    const screen_specs saved = qlscreen;
    for (const Geometry& g : cases) {
        qlscreen.xres = 1;
        qlscreen.yres = 1;
        // The caller says what was wrong, naming where the text came from.
        EXPECT_EQ(parse_screen(g.text), !g.complains) << g.text;
        EXPECT_EQ(qlscreen.xres, g.xres) << g.text;
        EXPECT_EQ(qlscreen.yres, g.yres) << g.text;
    }
    qlscreen = saved;
}

// A console driver of a fake QDOS: the open routine records the name it was given and
// returns a channel block; the I/O routine records the operation. Their first instructions
// are the ones the hooks displace.
constexpr const char* kConsole = R"(
        .org 0
io:     move.l  %d0,0x2018.w        | the operation the ROM routine saw
        move.l  %a1,0x201C.w
        moveq   #0,%d0
        rts
        .org 0x100
open:   move.l  %a0,0x2020.w        | the name the ROM routine saw
        move.l  0x200C.w,%d0
        bne.s   9f
        movea.l #0x30400,%a0
9:      rts
)";

constexpr uint32_t kConsoleCode = 0x1400;
constexpr uint32_t kIoSeen = 0x2018;
constexpr uint32_t kNameSeen = 0x2020;
constexpr uint32_t kLinkage = 0x31000;
constexpr uint32_t kChan0 = 0x30000, kOtherChan = 0x30200, kNewChan = 0x30400;
constexpr uint32_t kName = 0x32000;

class ConsoleHooks : public ::testing::Test {
protected:
    TestMachine m;
    screen_specs saved = qlscreen;
    int saved_script = settings.script;
    int saved_enable = script_channel.read_enabled;

    void SetUp() override
    {
        REQUIRE_FAKE_QDOS(m);
        std::vector<uint16_t> words = assemble(kConsole);
        ASSERT_FALSE(words.empty());
        m.load(kConsoleCode, words);
        // The channel table: channel 0 and a second console channel, a free slot, and a
        // channel of another driver.
        poke_l(qdos::kSysVars + qdos::kSvChbas, 0x29000);
        poke_l(qdos::kSysVars + qdos::kSvChtop, 0x29010);
        poke_l(0x29000, kChan0);
        poke_l(0x29004, kOtherChan);
        poke_l(0x29008, 0xFF000000);
        poke_l(0x2900C, 0x30800);
        for (uint32_t c : {kChan0, kOtherChan}) poke_l(c + 4, kLinkage);
        poke_l(0x30800 + 4, 0x31100);
        poke_l(kLinkage + 4, kConsoleCode);
        poke_l(kLinkage + 8, kConsoleCode + 0x100);

        // An 800 x 600 Minerva screen at the top of 4 MB.
        qlscreen = {0x3E0000, 0x3E0000 + 120000, 120000, 200, 600, 800};
        settings.script = 0;
        init_xscreen();
    }
    void TearDown() override
    {
        qlscreen = saved;
        settings.script = saved_script;
        script_channel.read_enabled = saved_enable;
    }

    int32_t open(const std::string& name)
    {
        poke_qstr(kName, name);
        cpu.set_areg(0, kName);
        fake_qdos::call_entry(console_patch.open);
        return cpu.reg[0];
    }
    int32_t io(int op, int32_t d3, uint32_t a1 = 0x33000)
    {
        poke_l(kIoSeen, 0xDEAD);
        cpu.reg[0] = op;
        cpu.reg[3] = d3;
        cpu.set_areg(0, kChan0);
        cpu.set_areg(1, a1);
        fake_qdos::call_entry(console_patch.io);
        return cpu.reg[0];
    }
    void expect_window(uint32_t chan, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        EXPECT_EQ(peek_w(chan + 24), x);
        EXPECT_EQ(peek_w(chan + 26), y);
        EXPECT_EQ(peek_w(chan + 28), w);
        EXPECT_EQ(peek_w(chan + 30), h);
    }
};

TEST_F(ConsoleHooks, ExistingConsoleChannelsMoveToTheNewScreen)
{
    EXPECT_EQ(console_patch.driver, kLinkage);
    EXPECT_EQ(peek_w(kConsoleCode), 0xAAB1);
    EXPECT_EQ(peek_w(kConsoleCode + 0x100), 0xAAB2);
    for (uint32_t c : {kChan0, kOtherChan}) {
        EXPECT_EQ(peek_l(c + 50), 0x3E0000u);
        EXPECT_EQ(peek_w(c + 100), 200);
    }
    EXPECT_EQ(peek_l(0x30800 + 50), 0u);  // another driver's channel is left alone
    EXPECT_EQ(page_kind(0x3E0000), kPageScreen);
}

TEST_F(ConsoleHooks, LargeWindowIsOpenedByTheDefaultNameAndResized)
{
    ASSERT_EQ(open("con_700x500a0x0"), 0);
    EXPECT_EQ(cpu.areg(0), kNewChan);
    EXPECT_EQ(peek_qstr(peek_l(kNameSeen)), "CON_");
    expect_window(kNewChan, 0, 0, 700, 500);
    EXPECT_EQ(peek_l(kNewChan + 50), 0x3E0000u);
    EXPECT_EQ(peek_w(kNewChan + 100), 200);
    EXPECT_EQ(peek_w(kConsoleCode + 0x100), 0xAAB2);  // hooked again for the next open
    EXPECT_EQ(pc_address(), fake_qdos::kHostPC);

    ASSERT_EQ(open("scr_800x600a0x0"), 0);
    EXPECT_EQ(peek_qstr(peek_l(kNameSeen)), "SCR_");
    expect_window(kNewChan, 0, 0, 800, 600);

    ASSERT_EQ(open("con_600x300a100x200_128"), 0);
    EXPECT_EQ(peek_qstr(peek_l(kNameSeen)), "CON__128");  // the buffer size survives
    expect_window(kNewChan, 100, 200, 600, 300);
}

TEST_F(ConsoleHooks, OrdinaryAndImpossibleWindowsAreLeftToTheRom)
{
    for (const char* name : {"con_448x180a32x16", "con", "scr_1000x100a0x0", "con_700x500a200x200", "ser1"}) {
        for (uint32_t o = 24; o < 32; o += 2) poke_w(kNewChan + o, 0x5555);
        ASSERT_EQ(open(name), 0) << name;
        EXPECT_EQ(peek_l(kNameSeen), kName) << name;  // the name as given
        expect_window(kNewChan, 0x5555, 0x5555, 0x5555, 0x5555);
    }
}

TEST_F(ConsoleHooks, FailedOpenGivesTheNameBack)
{
    poke_l(fake_qdos::kFail, static_cast<uint32_t>(-7));
    EXPECT_EQ(open("con_700x500a0x0"), -7);
    EXPECT_EQ(cpu.areg(0), kName);
}

TEST_F(ConsoleHooks, WindowDefinitionsThatOnlyFitTheLargeScreen)
{
    const uint32_t rec = 0x33000;
    auto define = [&](uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
        poke_w(rec, w);
        poke_w(rec + 2, h);
        poke_w(rec + 4, x);
        poke_w(rec + 6, y);
        return io(qdos::kSdWdef, 0, rec);
    };
    EXPECT_EQ(define(700, 500, 10, 20), 0);
    EXPECT_EQ(peek_l(kIoSeen), 0xDEADu);  // done by the host
    expect_window(kChan0, 10, 20, 700, 500);

    EXPECT_EQ(define(1000, 100, 0, 0), 0);  // too wide even for this screen: the ROM decides
    EXPECT_EQ(peek_l(kIoSeen), static_cast<uint32_t>(qdos::kSdWdef));
    EXPECT_EQ(define(448, 180, 32, 16), 0);  // the QL's own screen suffices
    EXPECT_EQ(peek_l(kIoSeen), static_cast<uint32_t>(qdos::kSdWdef));
    expect_window(kChan0, 10, 20, 700, 500);
}

TEST_F(ConsoleHooks, OtherOperationsRunTheRomRoutine)
{
    io(qdos::kIoSstrg, 0);
    EXPECT_EQ(peek_l(kIoSeen), 0x07u);
    EXPECT_EQ(peek_l(0x201C), 0x33000u);
}

TEST_F(ConsoleHooks, ScriptConsoleCopiesFirstCallsOfOutput)
{
    settings.script = 1;
    std::memcpy(mem() + 0x33000, "hello", 5);
    cpu.reg[2] = 5;
    testing::internal::CaptureStdout();
    io(qdos::kIoSstrg, 0);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "hello");
    EXPECT_EQ(peek_l(kIoSeen), 0x07u);  // and it is shown on the screen as well
    EXPECT_EQ(peek_l(0x201C), 0x33000u);  // with the registers as they were

    // A repeated call of the same operation (D3 negative) is not copied a second time.
    cpu.reg[2] = 5;
    testing::internal::CaptureStdout();
    io(qdos::kIoSstrg, -1);
    said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "");
    EXPECT_EQ(peek_l(kIoSeen), 0x07u);
}

TEST_F(ConsoleHooks, ScriptConsoleInputComesFromTheScriptOnly)
{
    settings.script = 1;
    script_channel.read_enabled = 0;  // the start-up question has not been answered yet
    for (int op : {0x02, 0x04}) {
        cpu.reg[1] = 0;
        cpu.reg[2] = 10;
        EXPECT_EQ(io(op, -1), QERR_EF) << op;
        EXPECT_EQ(peek_l(kIoSeen), 0xDEADu) << op;  // the ROM never sees it
    }
    EXPECT_EQ(io(qdos::kIoPend, 0), QERR_NC);
    EXPECT_EQ(peek_l(kIoSeen), 0xDEADu);
}

class PointerEnvironment : public ::testing::Test {
protected:
    TestMachine m;
    screen_specs saved = qlscreen;
    void SetUp() override
    {
        qlscreen = {0x3E0000, 0x3E0000 + 120000, 120000, 200, 600, 800};
        console_patch.ptr_patched = 0;
    }
    void TearDown() override { qlscreen = saved; }

    void plant(uint32_t a)
    {
        poke_l(a, 0x20000);
        poke_l(a + 4, 0x8000);
        poke_w(a + 8, 128);
        poke_w(a + 10, 512);
        poke_w(a + 12, 256);
    }
    // The call comes from the trap #3 instruction at `at`.
    std::string patch_from(uint32_t at)
    {
        cpu.pc = host_pc(at + 2);
        testing::internal::CaptureStdout();
        XPatchPTRENV();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(PointerEnvironment, ScreenDescriptionGetsTheRealGeometry)
{
    plant(0x41000);
    EXPECT_EQ(patch_from(0x42000), "");
    EXPECT_EQ(console_patch.ptr_patched, 1);
    EXPECT_EQ(peek_l(0x41000), 0x3E0000u);
    EXPECT_EQ(peek_l(0x41004), 120000u);
    EXPECT_EQ(peek_w(0x41008), 200);
    EXPECT_EQ(peek_w(0x4100A), 800);
    EXPECT_EQ(peek_w(0x4100C), 600);
    // Once patched, later calls that find nothing stay quiet.
    EXPECT_EQ(patch_from(0x42000), "");
}

TEST_F(PointerEnvironment, SearchWindowAroundTheCaller)
{
    plant(0x40000);
    // 8000 bytes before the caller onwards, over 48000 bytes: 0x40000 is out of reach from
    // a caller 8002 bytes above it, and from one 40000 bytes below it.
    EXPECT_EQ(patch_from(0x40000 + 8002), "WARNING: could not patch Pointer Environment\n");
    EXPECT_EQ(patch_from(0x40000 - 40000), "WARNING: could not patch Pointer Environment\n");
    EXPECT_EQ(console_patch.ptr_patched, 0);
    EXPECT_EQ(patch_from(0x40000 + 8000), "");
    EXPECT_EQ(peek_w(0x4000A), 800);
}

TEST_F(PointerEnvironment, SearchStaysInsideTheAddressSpace)
{
    plant(0x10);
    EXPECT_EQ(patch_from(0x100), "");  // a caller near 0: the search starts at 0
    EXPECT_EQ(peek_w(0x1A), 800);
    console_patch.ptr_patched = 0;
    EXPECT_EQ(patch_from(0xFFFFF0), "WARNING: could not patch Pointer Environment\n");
}

}  // namespace
