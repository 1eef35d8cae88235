// The one-time ROM initialisation hook, the fast start and the helpers of private opcodes.
//
// InitROM sits on the instruction with which QDOS tests a ROM in the ROM port for its
// signature 0x4AFB0001. By then the operating system has built its tables and is about to
// look for extension ROMs: the right moment to link the host's drivers, hooks and SuperBASIC
// keywords, through QDOS's own calls, before Toolkit II or any other extension is started.
#include <cstdio>
#include <cstring>

#include "qdos/abi.h"
#include "cpu/exceptions.h"
#include "host/log.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "qdos/poll_task.h"
#include "qdos/strings.h"
#include "host/settings.h"
#include "qdos/registry.h"
#include "qdos/rom_patch.h"
#include "hw/speed.h"
#include "qdos/traps.h"
#include "qdos/rom_startup.h"

namespace {

constexpr uint16_t kRomScanOpcode = 0x0C93;  // CMPI.L #$4AFB0001,(A3)

// Minerva's extended system variables, as offsets from their base.
constexpr uint32_t kMinervaKbenc = 0x10;   // ... the key-encoding routine
constexpr uint32_t kMinervaIpcList = 0x14; // ... the list of IPC command handlers


constexpr int kTrapLimit = 20000;
constexpr int kAllocLimit = 200000;

// Allocates n bytes of common heap owned by the system; the block's address, or 0.
uint32_t alloc_heap(int32_t n, int limit)
{
    cpu.reg[1] = n;
    cpu.reg[2] = 0;
    QLtrap(1, qdos::kMtAlchp, limit);
    return cpu.reg[0] == 0 ? cpu.areg(0) : 0;
}

void tk2_defaults()
{
    uint32_t block = alloc_heap(108, kAllocLimit);
    if (!block) return;
    if (verbose > 2) std::printf("Initialising TK2 device defaults\n");
    WriteLong(qdos::kSysVars + qdos::kSvTk2Data, block);
    WriteLong(qdos::kSysVars + qdos::kSvTk2Prog, block + 0x20);
    WriteLong(qdos::kSysVars + qdos::kSvTk2Dest, block + 0x40);
    poke_qstr(block, "mdv1_");
    poke_qstr(block + 0x20, "flp1_");
    poke_qstr(block + 0x40, "SER");
}

// Minerva's own hooks: a handler for IPC commands at the head of its list, and the key
// encoding, whose original routine KBencCmd falls back on.
void minerva_hooks(uint32_t ext)
{
    uint32_t block = alloc_heap(8, kAllocLimit);
    if (block) {
        poke_w(kKbdCmdAddr, kOpKbdCmd);
        WriteLong(block, ReadLong(ext + kMinervaIpcList));
        WriteLong(block + 4, kKbdCmdAddr);
        WriteLong(ext + kMinervaIpcList, block);
    }
    poke_w(kKbencAddr, kOpKBencCmd);
    patched_rom.minerva_kbenc = ReadLong(ext + kMinervaKbenc);
    WriteLong(ext + kMinervaKbenc, kKbencAddr);
}

}  // namespace

bool at_planted_address(uint32_t addr)
{
    if (pc_address() - 2 == addr) return true;
    illegal_instruction();
    return false;
}

void save_regs(int32_t* buf) { std::memcpy(buf, cpu.reg, 14 * sizeof(int32_t)); }

void restore_regs(const int32_t* buf) { std::memcpy(cpu.reg, buf, 14 * sizeof(int32_t)); }

void InitROM()
{
    if (pc_address() - 2 != patched_rom.rom_scan) {
        // QDOS returns from an illegal instruction to the instruction itself: a stray word
        // runs again and again, so it is reported once.
        static bool said = false;
        log_once(said, kWarning, "PC %8x is not patched with ROMINIT", pc_address() - 2);
        illegal_instruction();
        return;
    }
    // The start-up is done: from here on the machine keeps the pace it is set to.
    zk::speed_start_up_done();
    SavedRegs saved;
    save_regs(saved);
    screen_changes.do_update = 1;
    // From now on the scan runs unpatched, also after a reset of the emulated machine.
    poke_w(patched_rom.rom_scan, kRomScanOpcode);

    // Only the host's directory devices are to be linked.
    WriteLong(qdos::kSysVars + qdos::kSvDdlst, 0);

    zk::run_rom_init_tasks();

    QLtrap(1, qdos::kMtInf, kTrapLimit);
    uint32_t sysvars = cpu.areg(0);
    uint32_t minerva_ext = ReadLong(sysvars + qdos::kSvMinervaExt);
    if (verbose > 2)
        std::printf("sysvars at %x, ux RAMTOP %d, sys.ramt %d, qlscreen at %d\n", sysvars, bus.ram_top,
                    static_cast<int>(ReadLong(sysvars + qdos::kSvRamt)), static_cast<int>(qlscreen.zk_lo));

    tk2_defaults();
    if (patched_rom.is_minerva) minerva_hooks(minerva_ext);
    init_poll();

    restore_regs(saved);
    // The scan continues exactly as if it had never been interrupted: pc is on the
    // instruction's extension words.
    cpu.code = kRomScanOpcode;
    handler_table[kRomScanOpcode]();
}

void FastStartup()
{
    uint32_t entry = peek_l(4) & kAddressMask;
    if (!at_planted_address(entry)) return;
    if (bus.ram_top > static_cast<int32_t>(qdos::kRamBase)) {
        std::memset(mem() + qdos::kRamBase, 0, static_cast<size_t>(bus.ram_top) - qdos::kRamBase);
        host_wrote(qdos::kRamBase, static_cast<uint32_t>(bus.ram_top) - qdos::kRamBase);
    }
    // Resume where the ROM, its RAM test done, loads the base of the system variables.
    static const uint8_t sysvar_base[] = {qdos::kSysVars >> 24, (qdos::kSysVars >> 16) & 0xFF,
                                          (qdos::kSysVars >> 8) & 0xFF, qdos::kSysVars & 0xFF};
    for (uint32_t a = pc_address(); a + 4 <= 0xC000; a += 2) {
        if (std::memcmp(mem() + a, sysvar_base, 4) == 0) {
            cpu.reg[13] = bus.ram_top;
            SetPC(a - 8);
            return;
        }
    }
    // LoadMainRom plants this opcode only where the sequence exists.
    illegal_instruction();
}
