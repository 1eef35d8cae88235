// Start-up and the run loop.
//
// init_machine builds the machine in a fixed order: memory, ROM images, host services, the
// patched ROM, the memory map and the screen, the instruction table with its host routines,
// the timer, and finally the 68000 reset. QLRun then alternates chunks of emulated
// instructions with the housekeeping that must not run in signal context.
#include "qdos/abi.h"
#include "hw/clock.h"
#include "qdos/rom_load.h"
#include "program/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cpu/cpu.h"
#include "host/log.h"
#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "devices/beep_output.h"
#include "devices/sound.h"
#include "devices/registration.h"
#include "drivers/registration.h"
#include "drivers/charset.h"
#include "hostdir/qvfs_device.h"
#include "drivers/directory_devices.h"
#include "hostdir/registration.h"
#include "media/registration.h"
#include "host/settings.h"
#include "hw/zx8302.h"
#include "host/process.h"
#include "qdos/registry.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "qdos/extension_rom.h"
#include "hw/speed.h"
#include "x11/window.h"
#include "x11/control_socket.h"
#include "x11/registration.h"
#include "x11/pointer.h"

namespace {

constexpr int kChunk = 3000;
constexpr int32_t kQdosMaxRam = 0x400000;     // QDOS ROMs address at most 4 MB of RAM
constexpr int32_t kMinervaMaxRam = 0x1000000; // Minerva all of the 16 MB space
constexpr uint32_t kStdScreen = qdos::kRamBase;
constexpr uint32_t kStdScreenLen = 0x8000;
constexpr int32_t kMinRamBelowScreen = 0x42000;
constexpr uint32_t kIOPage = 0x18000;
constexpr uint32_t kRomAreaEnd = 0x18000;
constexpr uint32_t kMinervaEntry = 0x186;

void standard_screen()
{
    qlscreen.zk_lo = kStdScreen;
    qlscreen.zk_hi = kStdScreen + kStdScreenLen;
    qlscreen.zk_len = kStdScreenLen;
    qlscreen.linel = 128;
    qlscreen.yres = 256;
    qlscreen.xres = 512;
}

// The RAM top and the screen layout follow from the ROM: QDOS knows only 4 MB and its own
// screen; Minerva takes up to 16 MB and a larger screen, which then sits at the top of RAM.
void fix_memory_layout()
{
    if (!patched_rom.is_minerva) {
        if (bus.ram_top > kQdosMaxRam) bus.ram_top = kQdosMaxRam;
        if (qlscreen.xres != 512 || qlscreen.yres != 256)
            log_message(kError, "a %dx%d screen needs the Minerva ROM (-o minerva_rom); this ROM keeps 512x256",
                        qlscreen.xres, qlscreen.yres);
        standard_screen();
        return;
    }
    if (bus.ram_top > kMinervaMaxRam) bus.ram_top = kMinervaMaxRam;
    qlscreen.xres &= ~7;
    qlscreen.linel = static_cast<uint32_t>(qlscreen.xres / 4);
    qlscreen.zk_len = qlscreen.linel * static_cast<uint32_t>(qlscreen.yres);
    qlscreen.zk_lo = kStdScreen;
    qlscreen.zk_hi = qlscreen.zk_lo + qlscreen.zk_len;
    if (qlscreen.zk_len <= kStdScreenLen) return;
    if (static_cast<int64_t>(bus.ram_top) - qlscreen.zk_len < kMinRamBelowScreen) {
        log_message(kError, "sorry, not enough RAM for such a big screen");
        standard_screen();
        return;
    }
    qlscreen.zk_lo = (static_cast<uint32_t>(bus.ram_top) - qlscreen.zk_len) & ~(kStdScreenLen - 1);
    bus.ram_top = static_cast<int32_t>(qlscreen.zk_lo);
    qlscreen.zk_hi = qlscreen.zk_lo + qlscreen.zk_len;
}

void build_memory_map()
{
    set_page_kind(0, kSpaceSize, kPageUnmapped);
    set_page_kind(0, static_cast<uint32_t>(bus.ram_top), kPageRam);
    set_page_kind(0, kRomAreaEnd, kPageRom);
    set_page_kind(kIOPage, static_cast<uint32_t>(kPageSize), kPageIO);
    if (qlscreen.zk_lo == kStdScreen) {
        set_page_kind(kStdScreen, qlscreen.zk_len, kPageScreen);
    } else {
        // A large Minerva screen at the top of RAM: the standard screen area is plain RAM, and
        // the large screen is mapped when the display driver patch switches to it.
        set_page_kind(kStdScreen, kStdScreenLen, kPageRam);
        set_page_kind(qlscreen.zk_lo, qlscreen.zk_len, kPageUnmapped);
    }
}

// A QDOS or Minerva system ROM fills the 48 KB below the ROM port; a shorter file is a cut
// copy that would start and then go round in circles.
constexpr long kSystemRomSize = 0xC000;

bool load_whole_system_rom(const std::string& path)
{
    long n = load_rom(path.c_str(), 0);
    if (n > 0 && n < kSystemRomSize)
        log_message(kError, "the ROM %s is too short for a system ROM (%ld of %ld bytes)", path.c_str(), n, kSystemRomSize);
    return n >= kSystemRomSize;
}

// A ROM named with a "/" is a file of its own (relative to the current directory, "~" for
// the home directory); a plain name is a file in ROMDIR.
std::string rom_path(const std::string& name)
{
    if (name.find('/') != std::string::npos) return name;
    std::string path = settings.romdir;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

[[noreturn]] void no_system_rom(const std::string& tried)
{
    log_message(kError, "Could not find qdos ROM image, exiting");
    log_message(kError, "(tried %s) give a ROM with -o FILE, the environment variable QL_ROM=FILE, or ROMDIR and "
                        "SYSROM in ~/.config/zk/kavorc",
                tried.c_str());
    std::exit(2);
}

// The command line wins over the environment, and the environment over the file: -o, then
// QL_ROM, then ROMDIR and SYSROM. A ROM that -o names must load; one that QL_ROM names may
// fail over to the configured one.
void load_system_rom()
{
    if (settings.sysrom_option) {
        const std::string path = rom_path(settings.sysrom);
        if (!load_whole_system_rom(path)) no_system_rom(path);
        return;
    }
    if (const char* env = std::getenv("QL_ROM")) {
        if (load_whole_system_rom(env)) return;
        log_message(kError, "could not load the ROM %s named by QL_ROM, trying the configured one", env);
    }
    const std::string path = rom_path(settings.sysrom);
    if (!load_whole_system_rom(path)) no_system_rom(path);
}

// Extension ROMs live in the QL's ROM port at 0xC000 and the I/O area above it, up to the
// peripheral registers at 0x18000; anywhere else they would overlay the system ROM or RAM.
constexpr uint32_t kExtensionLow = 0xC000;
constexpr uint32_t kExtensionHigh = 0x18000;

void load_extension_roms()
{
    for (ZKLIST* node = settings.romlist; node; node = node->next) {
        auto* rom = static_cast<ROMITEM*>(node->udata);
        const std::string path = rom_path(rom->romname);
        const unsigned long at = static_cast<unsigned long>(rom->romaddr);
        struct stat st {};
        const unsigned long size = ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_size) : 1;
        if (at < kExtensionLow || at >= kExtensionHigh || size > kExtensionHigh - at) {
            log_message(kError, "ROM %s at 0x%lx not loaded: an extension ROM goes between 0x%X and 0x%X (the ROM port "
                                "and the I/O area), as in ROMIM = %s,0xC000",
                        rom->romname, at, kExtensionLow, kExtensionHigh, rom->romname);
            continue;
        }
        const long n = load_rom(path.c_str(), static_cast<uint32_t>(at));
        if (n) check_extension_rom(rom->romname, static_cast<uint32_t>(at));
        log_message(n ? kDetail : kError, "ROM %s %s loaded at 0x%lx", rom->romname, n ? "" : "NOT", at);
    }
}

bool screen_changed()
{
    for (int i = 0; i < screen_changes.sct_size; ++i)
        if (screen_changes.scrModTable[i]) return true;
    return false;
}

}  // namespace

void init_machine()
{
    host_window.dirty_x1 = host_window.dirty_y1 = 0;
    host_window.dirty_x2 = qlscreen.xres - 1;
    host_window.dirty_y2 = qlscreen.yres - 1;
    host_window.push_when_converted = 0;

    // Every layer hangs its host routines, tick work, ROM initialisation, fork and exit work
    // on the machine before the machine is built.
    machine_register();
    register_directory_devices();
    media_register();
    hostdir_register();
    x11_register();
    drivers_register();
    // The host devices, in the order QDOS links them (it tries the last one linked first).
    register_printer();
    register_serial_devices();
    register_boot_device();
    register_ip_devices();
    sound_register();
    beep_register();
    register_qvfs_device();

    log_message(kNotice, "*** QL Emulator v%s ***", zk_version);
    log_message(kNotice, "release %s", zk_release);
    tzset();

    // The image always spans the whole 16 MB space; the RAM top only decides which pages are RAM.
    if (!vm_allocate()) {
        log_message(kError, "sorry, not enough memory for a %dK QL", bus.ram_top / 1024);
        std::exit(1);
    }
    static std::unique_ptr<Handler[]> function_table(new Handler[65536]);

    load_system_rom();
    load_extension_roms();

    init_utc_offset();
    init_signals();

    if (!settings.script) {
        init_ipc();
        host_process.dialog_pid = settings.parent_window ? 0 : InitDialog();
    }

    init_iso();
    LoadMainRom();
    if (!patched_rom.patched && !settings.no_patch) {
        // Without the ROM-scan patch no driver is ever installed and the machine can only go
        // round in circles: a file that is not a whole QDOS or Minerva image ends the run.
        log_message(kError, "the system ROM is not a QDOS or Minerva image that can be patched, exiting");
        std::exit(2);
    }
    // The fast start: the ROM's own start-up (its RAM test and the building of its tables) runs
    // at full speed whatever the pace, for QDOS and Minerva alike, until the ROM looks for
    // extension ROMs.
    zk::speed_free_start_up(settings.fastStartup && patched_rom.patched);

    fix_memory_layout();

    vm_setscreen();
    if (!settings.script) x_screen_open(0);

    EmulatorTable(function_table.get());
    zk::install_host_routines(patched_rom.is_minerva);

    build_memory_map();

    init_timers();
    InitialSetup();
    log_message(kDetail, "initial PC=%x SP=%x", pc_address(), static_cast<unsigned>(cpu.reg[15]));

    if (patched_rom.is_minerva) {
        // Minerva is entered past its reset code, with the RAM size (whole 16 KB) in D1.
        cpu.reg[1] = static_cast<int32_t>(static_cast<uint32_t>(bus.ram_top) & 0xFFFFC017u);
        SetPC(kMinervaEntry);
    }
    // host_process.quit is 0 from the start; a quit signal that arrived during start-up stays in force.
}

void QLRun()
{
    for (;;) {
        if (zk::speed_limited()) {
            // Held to the QL's own pace: each frame's allowance in chunks, then the wait
            // for the next tick.
            int n = zk::speed_next_chunk(kChunk);
            if (n > 0) {
                ExecuteChunk(n - 1);
                zk::speed_spent(n);
            } else {
                zk::speed_wait();
            }
        } else {
            ExecuteChunk(kChunk);
        }
        if (host_process.reap_children) {
            host_process.reap_children = 0;
            reap_children();
        }
        if (screen_changes.do_update && host_window.drawable && ticks.flush_screen && !settings.script) {
            if (host_process.quit) cleanup(0);
            if (screen_changed()) {
                FlushDisplay();
                ticks.flush_screen = 0;
                ticks.refresh_countdown = 5;
            }
        }
        if (host_process.quit) cleanup(0);
        // A stopped 68000 does nothing until the next interrupt, which only the timer brings.
        if (cpu.stopped) wait_while_stopped();
    }
}

