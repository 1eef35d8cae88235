// The registration of host devices: the order QDOS is given them, a device registered again,
// the work each one hangs on the machine, and a machine with no devices at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "qdos/rom_patch.h"
#include "drivers/registration.h"
#include "drivers/host_device.h"
#include "fake_qdos.h"
#include "harness.h"
#include "hw/beeper.h"
#include "qdos/strings.h"
#include "qdos/registry.h"

namespace {

using namespace fake_qdos;

constexpr uint32_t kName = 0x30000;

// What the devices below were asked to do, in order.
std::vector<std::string> calls;

const NAME_PARS kAlpha = {"ALPHA", 0, nullptr};
const NAME_PARS kBeta = {"BETA", 0, nullptr};
const NAME_PARS kGamma = {"GAMMA", 0, nullptr};

template <const char* Name> struct Recorder {
    static void note(const std::string& what) { calls.push_back(std::string(Name) + " " + what); }
    static int reset(int dev, uint32_t linkage)
    {
        note("reset " + std::to_string(dev) + (linkage == host_device_linkage(dev) ? " at its block" : " elsewhere"));
        return 0;
    }
    static int test(int dev, uint32_t)
    {
        note("test " + std::to_string(dev));
        return 0;  // not mine
    }
    static int open(int, void**)
    {
        note("open");
        return QERR_NF;
    }
    static void close(int, void*) { note("close"); }
    static void io(int, void*) { note("io"); }
    static void poll() { note("poll"); }
    static void shutdown() { note("shutdown"); }
    static void fork() { note("fork"); }
    static int baud(int rate)
    {
        note("baud " + std::to_string(rate));
        return rate == 9600 ? 0 : QERR_BP;
    }
    static void beep(const BeepTone* t) { note(t ? "beep" : "silence"); }
    static HostDevice device(const NAME_PARS* patterns)
    {
        return {.patterns = patterns, .reset = reset, .open_test = test, .open = open, .close = close, .io = io,
                .poll = poll, .shutdown = shutdown, .fork = fork};
    }
};
constexpr char kA[] = "a", kB[] = "b", kC[] = "c", kNew[] = "new";

class HostDevices : public ::testing::Test {
protected:
    TestMachine m;

    void SetUp() override
    {
        calls.clear();
        zk::reset_registry();
        reset_host_devices();
        REQUIRE_FAKE_QDOS(m);
    }
    void TearDown() override
    {
        zk::reset_registry();
        reset_host_devices();
    }

    // QDOS's open call through a linkage block: A0 the name, A3 the definition block.
    int32_t open(uint32_t linkage)
    {
        poke_qstr(kName, "alpha");
        cpu.set_areg(0, kName);
        cpu.set_areg(3, linkage - 0x18);
        call_entry(linkage + 16);
        return cpu.reg[0];
    }
};

TEST_F(HostDevices, AreLinkedInTheOrderRegistered)
{
    EXPECT_EQ(register_host_device(Recorder<kA>::device(&kAlpha)), 0);
    EXPECT_EQ(register_host_device(Recorder<kB>::device(&kBeta)), 1);
    EXPECT_EQ(register_host_device(Recorder<kC>::device(&kGamma)), 2);
    ASSERT_EQ(host_device_count(), 3);
    EXPECT_STREQ(host_device(1).name, "BETA");  // the prefix of its patterns
    EXPECT_EQ(find_host_device("GAMMA"), 2);
    EXPECT_EQ(find_host_device("DELTA"), -1);

    InitDrivers();
    EXPECT_EQ(calls, (std::vector<std::string>{"a reset 0 at its block", "b reset 1 at its block",
                                               "c reset 2 at its block"}));
    // One block after the other, and QDOS linked them in that order: it tries the last
    // linked first, so of two devices that take a name the later one answers.
    EXPECT_EQ(host_device_linkage(0), kHeapStart);
    EXPECT_LT(host_device_linkage(0), host_device_linkage(1));
    EXPECT_LT(host_device_linkage(1), host_device_linkage(2));
    EXPECT_EQ(peek_l(kLinks), 3u);
    EXPECT_EQ(peek_l(kLinked), host_device_linkage(2));
    EXPECT_EQ(peek_qstr(host_device_linkage(1) + 30), "BETA");

    // QDOS asks each device by its own block.
    calls.clear();
    EXPECT_EQ(open(host_device_linkage(1)), QERR_NF);
    EXPECT_EQ(open(host_device_linkage(0)), QERR_NF);
    EXPECT_EQ(calls, (std::vector<std::string>{"b test 1", "a test 0"}));
}

TEST_F(HostDevices, ASecondRegistrationOfANameReplacesTheFirstInItsPlace)
{
    register_host_device(Recorder<kA>::device(&kAlpha));
    register_host_device(Recorder<kB>::device(&kBeta));
    EXPECT_EQ(register_host_device(Recorder<kNew>::device(&kAlpha)), 0);
    ASSERT_EQ(host_device_count(), 2);
    EXPECT_EQ(host_device(0).open_test, &Recorder<kNew>::test);

    InitDrivers();
    EXPECT_EQ(calls, (std::vector<std::string>{"new reset 0 at its block", "b reset 1 at its block"}));
    calls.clear();
    open(host_device_linkage(0));
    EXPECT_EQ(calls, (std::vector<std::string>{"new test 0"}));
}

TEST_F(HostDevices, ADescriptionWithoutANameIsRefused)
{
    HostDevice nameless;
    nameless.poll = Recorder<kA>::poll;
    EXPECT_EQ(register_host_device(nameless), -1);
    EXPECT_EQ(host_device_count(), 0);
}

TEST_F(HostDevices, TheirWorkRunsAtTheMachinesMoments)
{
    register_host_device_work();
    register_host_device(Recorder<kA>::device(&kAlpha));
    register_host_device(Recorder<kB>::device(&kBeta));
    // A device with no names serves no channels: only its work.
    register_host_device({.name = "sink", .baud = Recorder<kC>::baud, .beep = Recorder<kC>::beep});

    zk::run_tick_tasks();
    zk::run_fork_tasks();
    zk::run_exit_tasks();
    EXPECT_EQ(calls, (std::vector<std::string>{"a poll", "b poll", "a fork", "b fork", "b shutdown", "a shutdown"}));

    calls.clear();
    EXPECT_EQ(zk::baud_rate_call(9600), 0);
    EXPECT_EQ(zk::baud_rate_call(1234), QERR_BP);
    beep_start(BeepTone{});
    beep_stop();
    EXPECT_EQ(calls, (std::vector<std::string>{"c baud 9600", "c baud 1234", "c beep", "c silence"}));

    InitDrivers();
    EXPECT_EQ(peek_l(kLinks), 2u);  // the sink is not linked
    EXPECT_EQ(host_device_linkage(2), 0u);
}

TEST_F(HostDevices, WithoutDevicesTheMachineIsBare)
{
    drivers_register();
    const uint32_t heap = peek_l(kHeap);
    InitDrivers();
    EXPECT_EQ(peek_l(kLinks), 0u);
    EXPECT_EQ(peek_l(kHeap), heap);  // nothing allocated
    EXPECT_EQ(peek_w(kDevIOAddr), 0xAAAA);

    zk::run_tick_tasks();
    zk::run_fork_tasks();
    zk::run_exit_tasks();
    EXPECT_EQ(zk::baud_rate_call(9600), QERR_NI);  // no serial lines: not implemented
    EXPECT_TRUE(calls.empty());

    // An open through a block that looks like a linkage block but that no device owns is
    // not found.
    poke_w(kHeapStart + 16, 0xAAAB);
    EXPECT_EQ(open(kHeapStart), QERR_NF);
    EXPECT_EQ(host_device_at(kHeapStart), -1);
    EXPECT_EQ(host_device(0).name, nullptr);
}

}  // namespace
