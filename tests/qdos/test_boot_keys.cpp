// Keys typed at a booted QL: the real ROM takes them from the key queue through the patched
// IPC routines (QDOS) or the polled keyboard hook (Minerva), SuperBASIC reads the line and
// runs it. The line typed is "Kill_KAVO 7", so the machine ending with status 7 shows that
// every key arrived, in order, as the character the host chose.
#include <gtest/gtest.h>

#include <string>

#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "drivers/registration.h"
#include "drivers/directory_devices.h"
#include "hostdir/registration.h"
#include "media/registration.h"
#include "host/settings.h"
#include "hw/ipc_keyboard.h"
#include "qdos/registry.h"
#include "qdos/rom_load.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "support/roms.h"
#include "x11/registration.h"

namespace {

// The machine as start-up builds it, without window, timer or signals: the ticks of the
// 50 Hz timer are given by hand, one every 20 chunks.
void boot(const std::string& rom)
{
    vm_allocate();
    std::memset(mem(), 0, kSpaceSize);
    ASSERT_GT(load_rom(rom.c_str(), 0), 0);
    settings.script = 0;
    settings.no_patch = 0;
    settings.fastStartup = 1;
    settings.cpu_hog = 1;
    bus.ram_top = 0x100000;
    LoadMainRom();
    vm_setscreen();
    static Handler buffer[65536];
    EmulatorTable(buffer);
    zk::reset_registry();
    machine_register();
    register_directory_devices();
    media_register();
    hostdir_register();
    drivers_register();
    x11_register();
    zk::install_host_routines(patched_rom.is_minerva != 0);
    set_page_kind(0, kSpaceSize, kPageUnmapped);
    set_page_kind(0, static_cast<uint32_t>(bus.ram_top), kPageRam);
    set_page_kind(0, 0x18000, kPageRom);
    set_page_kind(0x18000, 0x1000, kPageIO);
    set_page_kind(0x20000, 0x8000, kPageScreen);
    InitialSetup();
    if (patched_rom.is_minerva) {
        cpu.reg[1] = bus.ram_top;
        SetPC(0x186);
    }
}

void run_ticks(int ticks)
{
    for (int t = 0; t < ticks; ++t) {
        for (int c = 0; c < 20; ++c) ExecuteChunk(3000);
        doPoll = 1;
    }
}

// Boots, then types the text one key at a time with a few ticks in between, as a typist
// would; the key codes are arbitrary, the characters are what must arrive.
[[noreturn]] void boot_and_type(const std::string& rom, const std::string& text)
{
    boot(rom);
    run_ticks(100);  // two seconds of QL time: at the SuperBASIC prompt
    for (char ch : text) {
        queueKey(0, 0x20, static_cast<unsigned char>(ch));
        run_ticks(3);
    }
    run_ticks(200);
    std::exit(99);  // the line never took effect
}

class BootKeys : public testing::TestWithParam<const char*> {};

TEST_P(BootKeys, TypedLineReachesSuperBasic)
{
    REQUIRE_ROM(GetParam());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(boot_and_type(rom_path(GetParam()), "Kill_KAVO 7\n"), testing::ExitedWithCode(7), "");
}

INSTANTIATE_TEST_SUITE_P(Roms, BootKeys, testing::Values("js_rom", "minerva_rom"));

}  // namespace
