// Recognising the system ROM and planting the private opcodes in it.
//
// The patch points are found by searching for the instruction sequences they start with, so
// that the different QDOS versions are all served by one list. Every search goes upwards in
// steps of one word and takes the lowest match; as the ROM's own search loops do, a match at
// the very last position of a range counts as none.
#include <cstdio>
#include <cstring>

#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "cpu/hooks.h"
#include "host/settings.h"
#include "qdos/poll_task.h"
#include "hw/diagnostics.h"
#include "hw/frame_tick.h"
#include "hw/zx8302.h"
#include "hw/ipc_keyboard.h"
#include "qdos/ipc_patches.h"
#include "qdos/registry.h"
#include "qdos/abi.h"
#include "qdos/rom_patch.h"
#include "host/signals.h"
#include "qdos/traps.h"
#include "qdos/rom_startup.h"

PatchedRom patched_rom;

namespace {

constexpr uint32_t kSystemRomEnd = 0xC000;  // the system ROM; the ROM port follows
constexpr uint32_t kRomAreaEnd = 0x18000;   // ROM, ROM port and private code area

// The lowest address start + 2i, i < positions - 1, where the bytes of pat are found; 0 when
// none. The whole pattern must lie inside the ROM area.
template <size_t N>
uint32_t search(uint32_t start, uint32_t positions, const uint8_t (&pat)[N])
{
    for (uint32_t i = 0; i + 1 < positions; ++i) {
        uint32_t a = start + 2 * i;
        if (a + N > kRomAreaEnd) break;
        if (std::memcmp(mem() + a, pat, N) == 0) return a;
    }
    return 0;
}

bool text_in_system_rom(const char* v)
{
    size_t n = std::strlen(v);
    const uint8_t* rom = mem();
    for (uint32_t a = 0; a + n <= kSystemRomEnd; ++a)
        if (std::memcmp(rom + a, v, n) == 0) return true;
    return false;
}

// A routine address taken from the image is only patched when it is a plausible code address
// in the ROM area: a foreign or damaged image must not get words planted at random places.
bool in_rom_code(uint32_t a) { return a < kRomAreaEnd && !(a & 1); }

void patch_ipc()
{
    static const uint8_t ipc_cmd[] = {0x40, 0xE7, 0x00, 0x7C};   // MOVE SR,-(A7); ORI #..,SR
    static const uint8_t ipc_read[] = {0x12, 0xBC, 0x00, 0x0E};  // MOVE.B #14,(A1)
    static const uint8_t ipc_write[] = {0xE9, 0x08, 0x00, 0x00}; // LSL.B #4,D0; ORI.B ...
    uint32_t cmd = search(0x2B80, 2000, ipc_cmd);
    uint32_t rd = cmd ? search(0x2E98, 2000, ipc_read) : 0;
    uint32_t wr = rd ? search(0x2E78, 2000, ipc_write) : 0;
    if (!wr) return;  // all three or none
    patched_rom.ipc_command = cmd;
    patched_rom.ipc_read = rd;
    patched_rom.ipc_write = wr;
    poke_w(cmd, kOpUseIPC);
    poke_w(rd, kOpReadIPC);
    poke_w(wr, kOpWriteIPC);
    if (verbose > 2) std::printf("IPC patched at %x, %x, %x\n", cmd, rd, wr);
}

// The microdrive sector routines drive hardware that is not there: any program that calls
// them directly gets a line-A exception instead.
void patch_mdv_vectors()
{
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t target = static_cast<uint32_t>(static_cast<int16_t>(peek_w(0x124 + 2 * i)) + 0x4000);
        if (in_rom_code(target)) poke_w(target, kOpMdvSector + i);
    }
}

// The sequence FastStartup resumes at: the ROM loads the system variable base 0x28000.
uint32_t find_sysvar_base_load(uint32_t from)
{
    static const uint8_t base[] = {0x00, 0x02, 0x80, 0x00};
    for (uint32_t a = from; a + 4 <= kSystemRomEnd; a += 2)
        if (std::memcmp(mem() + a, base, 4) == 0) return a;
    return 0;
}

void patch_fast_start()
{
    uint32_t entry = peek_l(4) & kAddressMask;
    if (!in_rom_code(entry) || find_sysvar_base_load(entry + 2) < entry + 10) return;
    poke_w(entry, kOpFastStartup);
}

// QDOS versions before Minerva compute some addresses with word-sized arithmetic, which breaks
// with more than 8 MB of RAM; the long forms of the same instructions repair that.
void patch_16mb_bugs()
{
    static const uint8_t add_w[] = {0xD6, 0xC0, 0x28, 0xCB};  // ADDA.W D0,A3; MOVE.L A3,(A4)+
    static const uint8_t add_w2[] = {0xD2, 0xC0, 0x20, 0x01}; // ADDA.W D0,A1; MOVE.L D1,D0
    static const uint8_t sub_b[] = {0x90, 0x02, 0x3D, 0xBC};  // SUB.B D2,D0; MOVE.W #..
    uint32_t a = search(0x250, 5, add_w);
    if (!a) {
        if (verbose > 2) std::printf("looks like ROM doesn't have 16MB bugs\n");
        return;
    }
    poke_w(a, 0xD7C0);
    a = search(0x3120, 250, add_w2);
    if (!a) return;
    poke_w(a, 0xD3C0);
    a = search(0x4330, 120, sub_b);
    if (!a) return;
    poke_w(a, 0x9802);
}

void patch_keytrans()
{
    // The ROM keeps the address of its key-translation entry in its last words.
    uint32_t a = peek_l(0xBFF2);
    if (!in_rom_code(a) || a == 0) return;
    patched_rom.key_trans = a;
    patched_rom.key_trans_word = peek_w(a);
    poke_w(a, kOpKeyTrans);
}

void plant_rom_init()
{
    poke_w(patched_rom.rom_scan, kOpInitROM);
    for (uint32_t i = 0; i < 5; ++i) poke_w(kMdvEntries + 2 * i, kOpMdvIO + i);
}

}  // namespace

int testMinervaVersion(const char* v) { return text_in_system_rom(v) ? 1 : 0; }

int testMinerva() { return testMinervaVersion("JSL1"); }

void LoadMainRom()
{
    patched_rom.patched = 0;
    patched_rom.is_minerva = testMinerva();
    if (patched_rom.is_minerva && verbose > 1) std::printf("using Minerva ROM\n");
    if (settings.no_patch) return;

    static const uint8_t rom_scan[] = {0x0C, 0x93, 0x4A, 0xFB};
    static const uint8_t rom_scan_long[] = {0x0C, 0x93, 0x4A, 0xFB, 0x00, 0x01};

    if (!patched_rom.is_minerva) patch_ipc();
    patch_mdv_vectors();

    if (!patched_rom.is_minerva) {
        if (settings.fastStartup) patch_fast_start();
        patch_16mb_bugs();
        patch_keytrans();
        patched_rom.rom_scan = search(0x4A00, 1000, rom_scan);
    } else {
        patched_rom.rom_scan = search(0, 0xC000, rom_scan_long);
        if (testMinervaVersion("1.89")) {
            std::printf("Minerva 1.89, checking for >1MB patch\n");
            if (peek_w(0x4E6) == 0xD640) {
                poke_w(0x4E6, 0xD680);
                std::printf("....applied patch\n");
            }
        }
    }
    patched_rom.patched = patched_rom.rom_scan != 0;
    if (patched_rom.patched) {
        plant_rom_init();
        return;
    }
    std::printf("Warning: could not patch ROM scan sequence\n");
    std::printf("warning : could not complete ROM patch\n");
}

void install_machine_hooks() { core_hooks = {ReadHWByte, ReadHWWord, WriteHWByte, dosignal, trace_exception}; }

void restore_transmit_mode() { poke_b(qdos::kSysVars + qdos::kSvTmode, kTransmitIdle); }

void machine_register()
{
    install_machine_hooks();
    zk::add_frame_interrupt_task(restore_transmit_mode);
    zk::add_crash_report_task(DbgInfo);
    using zk::RomFamily;
    zk::add_host_routine(kOpUseIPC, UseIPC, RomFamily::Qdos);
    zk::add_host_routine(kOpReadIPC, ReadIPC, RomFamily::Qdos);
    zk::add_host_routine(kOpWriteIPC, WriteIPC, RomFamily::Qdos);
    zk::add_host_routine(kOpKeyTrans, QL_KeyTrans, RomFamily::Qdos);
    zk::add_host_routine(kOpFastStartup, FastStartup, RomFamily::Qdos);
    zk::add_host_routine(kOpInitROM, InitROM);
    zk::add_host_routine(kOpPollCmd, PollCmd);
    zk::add_host_routine(kOpKbdCmd, KbdCmd, RomFamily::Minerva);
    zk::add_host_routine(kOpKBencCmd, KBencCmd, RomFamily::Minerva);
    // The QDOS traps: #0 to #2 are watched, #3 first answers the start-up's key question.
    zk::add_host_routine(kOpTrap0, trap0);
    zk::add_host_routine(kOpTrap0 + 1, trap1);
    zk::add_host_routine(kOpTrap0 + 2, trap2);
    zk::add_host_routine(kOpTrap0 + 3, btrap3);
}

void install_rom_routines()
{
    zk::reset_registry();
    machine_register();
    zk::install_host_routines(patched_rom.is_minerva);
}
