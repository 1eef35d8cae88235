// The Pointer Environment fed from the X mouse. A stand-in screen driver lives in QL memory:
// the channel table's first channel points at it, and a trap #3 handler written in 68000 code
// answers the pointer-information call only once the stand-in has been put in place, as the
// real extension does. Motion, warps, buttons and the hot key are then checked in its block.
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "harness.h"
#include "qdos/abi.h"
#include "host/settings.h"
#include "x11/view.h"
#include "x11/window.h"
#include "x11/control_socket.h"
#include "x11/pointer.h"

namespace {

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kHostPC = 0x5000;
constexpr uint32_t kAnswers = 0x2100;  // byte: the stand-in driver is in place
constexpr uint32_t kFree = 0x2102;     // word: room in the keyboard queue
constexpr uint32_t kQueueAt = 0x2104;  // long: where the next queued key goes
constexpr uint32_t kQueueBuf = 0x40000;
constexpr uint32_t kChanTable = 0x30000;
constexpr uint32_t kChan0 = 0x30100;
constexpr uint32_t kConsole = 0x31000;   // the ROM's screen driver
constexpr uint32_t kStandIn = 0x32000;   // the Pointer Environment's

const char* kSource = R"(
        .org 0
trap3:  cmpi.b  #0x70,%d0
        bne.s   1f
        tst.b   0x2100.w
        beq.s   1f
        moveq   #0,%d0
        rte
1:      moveq   #-15,%d0
        rte
        .org 0x100
qtest:  move.w  0x2102.w,%d2
        moveq   #0,%d0
        rts
        .org 0x200
qin:    movea.l 0x2104.w,%a3
        move.b  %d1,(%a3)+
        move.l  %a3,0x2104.w
        subq.w  #1,0x2102.w
        moveq   #0,%d0
        rts
)";

class Pointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const std::vector<uint16_t> words = assemble(kSource);
        if (words.empty()) GTEST_SKIP() << "m68k-linux-gnu-as is needed for the stand-in driver";
        m.load(kCode, words);
        m.set_vector(35, kCode);
        poke_w(0xDE, kCode + 0x100);
        poke_w(0xE0, kCode + 0x200);
        m.start(kHostPC, 0x8000);
        bus.ram_top = 0x100000;
        qlscreen.xres = 512;
        qlscreen.yres = 256;
        poke_l(qdos::kSysVars + qdos::kSvChbas, kChanTable);
        poke_l(kChanTable, kChan0);
        poke_l(kChan0 + 4, kConsole);
        poke_l(qdos::kSysVars + qdos::kSvKeyq, 0);
        ql_pointer.has_ptr = 0;
        ql_pointer.ptr_driver = 0;
        ql_pointer.console_driver = kConsole;
        ql_pointer.last_x = ql_pointer.last_y = ql_pointer.prev_x = ql_pointer.prev_y = 0;
        ql_pointer.ignore_x = ql_pointer.ignore_y = -1;
        ql_pointer.button_countdown = ql_pointer.release_pending = ql_pointer.release_button = 0;
        ql_pointer.went_inactive = ql_pointer.reset_countdown = 0;
        host_window.pointer_inside = 1;
        settings.script = 0;
        set_zoom(1);
        host_process.quit = 0;
        control_socket.pastes.clear();
    }
    void TearDown() override
    {
        ql_pointer.has_ptr = 0;
        ql_pointer.ptr_driver = 0;
        ql_pointer.console_driver = 0;
        set_zoom(1);
        control_socket.pastes.clear();
    }
    // The window at a whole-number zoom of the screen.
    static void set_zoom(int z)
    {
        settings.zoom = z;
        host_window.view = fit_view(512, 256, 512 * z, 256 * z);
    }
    void pass(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            cpu.pc = host_pc(kHostPC);
            MouseTask();
        }
    }
    // The Pointer Environment arrives: channel 0 gets its driver, which knows IOP.PINF.
    void load_pointer_environment()
    {
        poke_l(kChan0 + 4, kStandIn);
        poke_b(kAnswers, 1);
        poke_b(kStandIn + 56, 0);  // pointer active
        testing::internal::CaptureStdout();
        pass();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ql_pointer.has_ptr, 1);
        ASSERT_EQ(ql_pointer.ptr_driver, kStandIn);
    }
    static int16_t field_w(uint32_t off) { return static_cast<int16_t>(peek_w(kStandIn + off)); }
    static uint8_t field_b(uint32_t off) { return peek_b(kStandIn + off); }
    TestMachine m;
};

TEST_F(Pointer, WithoutThePointerEnvironmentTheMouseChangesNothing)
{
    std::vector<uint8_t> before(0x400);
    for (uint32_t i = 0; i < before.size(); ++i) before[i] = peek_b(kConsole - 0x200 + i);
    QLMovePointer(100, 50);
    QLButton(1, 1);
    QLButton(1, 0);
    QLButton(2, 1);
    QLButton(3, 1);
    pass(10);
    EXPECT_EQ(ql_pointer.has_ptr, 0);
    EXPECT_TRUE(control_socket.pastes.empty());
    for (uint32_t i = 0; i < before.size(); ++i) ASSERT_EQ(peek_b(kConsole - 0x200 + i), before[i]) << i;
}

TEST_F(Pointer, AnotherScreenDriverIsNotTakenForThePointerEnvironment)
{
    poke_l(kChan0 + 4, kStandIn);  // a driver that does not know IOP.PINF
    testing::internal::CaptureStdout();
    pass();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ql_pointer.has_ptr, 0);
    EXPECT_EQ(ql_pointer.console_driver, kStandIn);
    EXPECT_NE(out.find("registered new screen driver at 32000\niop.pinf returns fffffff1\n"), std::string::npos) << out;
}

TEST_F(Pointer, MotionLandsAtTheQlPositionForTheZoom)
{
    load_pointer_environment();
    struct Case {
        int zoom, wx, wy, qx, qy;
    } cases[] = {{1, 200, 100, 200, 100}, {2, 200, 100, 100, 50}, {2, 1023, 511, 511, 255}, {1, 0, 0, 1, 1},
                 {2, 3000, 2000, 511, 255}, {3, 301, 152, 100, 50}};
    for (const Case& c : cases) {
        set_zoom(c.zoom);
        poke_b(kStandIn + 58, 0xAA);
        poke_b(kStandIn + 119, 0xAA);
        const uint8_t events = field_b(22);
        const int ox = field_w(32), oy = field_w(34);
        QLMovePointer(c.wx, c.wy);
        EXPECT_EQ(field_w(32), c.qx) << c.zoom << " " << c.wx;
        EXPECT_EQ(field_w(34), c.qy) << c.zoom << " " << c.wy;
        EXPECT_EQ(field_b(58), 0);
        EXPECT_EQ(field_b(119), 0);
        const int moved = std::max(std::abs(c.qx - ox), std::abs(c.qy - oy));
        EXPECT_EQ(field_b(22), static_cast<uint8_t>(events + moved)) << c.wx;
    }
}

TEST_F(Pointer, QlMoveWarpsTheHostPointerAndItsEchoIsIgnored)
{
    load_pointer_environment();
    set_zoom(2);
    QLMovePointer(40, 40);  // the QL pointer at (20, 20)
    pass();
    // A QL program puts the pointer at (100, 50).
    poke_w(kStandIn + 32, 100);
    poke_w(kStandIn + 34, 50);
    pass();
    EXPECT_EQ(ql_pointer.ignore_x, 200);
    EXPECT_EQ(ql_pointer.ignore_y, 100);
    EXPECT_EQ(ql_pointer.last_x, 100);
    EXPECT_EQ(ql_pointer.last_y, 50);
    // The motion event the warp causes changes nothing.
    const uint8_t events = field_b(22);
    poke_b(kStandIn + 58, 0xAA);
    QLMovePointer(200, 100);
    EXPECT_EQ(field_b(22), events);
    EXPECT_EQ(field_b(58), 0xAA);
    EXPECT_EQ(ql_pointer.ignore_x, -1);
    // The next real motion counts again.
    QLMovePointer(210, 100);
    EXPECT_EQ(field_w(32), 105);
    EXPECT_EQ(field_b(22), static_cast<uint8_t>(events + 5));
}

TEST_F(Pointer, ShortClickIsHeldForFivePasses)
{
    load_pointer_environment();
    struct Case {
        int button;
        uint8_t state;
    } cases[] = {{1, 1}, {3, 2}};
    for (const Case& c : cases) {
        poke_b(kStandIn + 116, 0xAA);
        const uint8_t events = field_b(22);
        QLButton(c.button, 1);
        EXPECT_EQ(field_b(151), c.state);
        EXPECT_EQ(field_b(116), 0);
        QLButton(c.button, 0);  // released at once: held back
        EXPECT_EQ(field_b(151), c.state);
        pass(4);
        EXPECT_EQ(field_b(151), c.state) << c.button;
        pass();
        EXPECT_EQ(field_b(151), 0) << c.button;
        EXPECT_EQ(field_b(22), static_cast<uint8_t>(events + 2));
        // A release after the hold goes through at once.
        QLButton(c.button, 1);
        pass(6);
        QLButton(c.button, 0);
        EXPECT_EQ(field_b(151), 0);
    }
}

TEST_F(Pointer, MiddleButtonTypesTheHotKey)
{
    load_pointer_environment();
    poke_b(kStandIn + 117, 0xF0);
    poke_b(kStandIn + 118, ' ');
    poke_l(qdos::kSysVars + qdos::kSvKeyq, 0x41000);  // a keyboard queue, with room for 2 keys now
    poke_w(kFree, 2);
    poke_l(kQueueAt, kQueueBuf);
    QLButton(2, 1);
    pass();
    EXPECT_EQ(peek_b(kQueueBuf), 0xF0);
    EXPECT_EQ(peek_b(kQueueBuf + 1), ' ');
    EXPECT_EQ(peek_b(kQueueBuf + 2), 0);  // the queue is full: the last key waits
    EXPECT_EQ(field_b(151), 0);           // no button state for the middle button
    poke_w(kFree, 10);
    pass();
    EXPECT_EQ(peek_b(kQueueBuf + 2), 194);
    EXPECT_TRUE(control_socket.pastes.empty());
}

TEST_F(Pointer, CursorShowsAgainOnlyAfterTheCountdown)
{
    load_pointer_environment();
    pass();
    EXPECT_EQ(host_window.pointer_hidden, 1);
    poke_b(kStandIn + 56, 1);  // the QL pointer goes inactive
    pass(49);
    EXPECT_EQ(host_window.pointer_hidden, 1);
    pass();
    EXPECT_EQ(host_window.pointer_hidden, 0);
}

TEST_F(Pointer, DriverOutsideRamIsNeverWritten)
{
    poke_l(kChan0 + 4, 0x10000);  // in the ROM
    poke_b(kAnswers, 1);
    testing::internal::CaptureStdout();
    pass();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ql_pointer.has_ptr, 0);
    QLMovePointer(100, 100);
    QLButton(1, 1);
    for (uint32_t i = 0; i < 152; ++i) EXPECT_EQ(peek_b(0x10000 + i), 0) << i;
}

}  // namespace
