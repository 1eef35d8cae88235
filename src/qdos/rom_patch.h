// ROM images: loading, recognising and patching the system ROM, and the private code area.
//
// Host services are joined to the ROM in one way only: private line-A opcodes, written into the
// loaded image at places found by searching for known instruction sequences, and into a small
// code area at 0x14000 between the ROM and the I/O page. Each opcode's slot in the instruction
// table holds a host routine.
#pragma once

#include <cstdint>

// Private code area.
constexpr uint32_t kMdvEntries = 0x14000;    // 0xAAA1..0xAAA5: directory-device entries
constexpr uint32_t kDevIOAddr = 0x14020;     // 0xAAAA: I/O entry of every host driver
constexpr uint32_t kDevCloseAddr = 0x14022;  // 0xAAAC: close entry of every host driver
constexpr uint32_t kSchedHookAddr = 0x14030; // 0xAAA9: scheduler hook
constexpr uint32_t kKbdCmdAddr = 0x14032;    // 0xAAAD: Minerva IPC command handler
constexpr uint32_t kPollHookAddr = 0x14034;  // 0xAAAE: polled task
constexpr uint32_t kKbencAddr = 0x14044;     // 0xAAAF: Minerva key encoding
constexpr uint32_t kFileChanImage = 0x17F00; // channel image that host-file calls run on (0x90 bytes)

// Private opcodes.
constexpr uint16_t kOpTrap0 = 0x4E40;       // TRAP #0; #1 to #3 follow
constexpr uint16_t kOpInitROM = 0xAAA0;
constexpr uint16_t kOpMdvIO = 0xAAA1;
constexpr uint16_t kOpMdvOpen = 0xAAA2;
constexpr uint16_t kOpMdvClose = 0xAAA3;
constexpr uint16_t kOpMdvSlaving = 0xAAA4;
constexpr uint16_t kOpMdvFormat = 0xAAA5;
constexpr uint16_t kOpScheduler = 0xAAA9;
constexpr uint16_t kOpDrvIO = 0xAAAA;
constexpr uint16_t kOpDrvOpen = 0xAAAB;
constexpr uint16_t kOpDrvClose = 0xAAAC;
constexpr uint16_t kOpKbdCmd = 0xAAAD;
constexpr uint16_t kOpPollCmd = 0xAAAE;
constexpr uint16_t kOpKBencCmd = 0xAAAF;
constexpr uint16_t kOpBasExt = 0xAAB0;
constexpr uint16_t kOpDevPefIO = 0xAAB1;
constexpr uint16_t kOpDevPefO = 0xAAB2;
constexpr uint16_t kOpUseIPC = 0xADC0;
constexpr uint16_t kOpReadIPC = 0xADC1;
constexpr uint16_t kOpWriteIPC = 0xADC2;
constexpr uint16_t kOpMdvSector = 0xADC3;    // 0xADC3..0xADC6: no host routine, line-A exception
constexpr uint16_t kOpFastStartup = 0xADC7;
constexpr uint16_t kOpKeyTrans = 0xADC8;

// What the patching found in the system ROM: its family and the addresses of the routines it
// replaced (0 where a routine was not found).
struct PatchedRom {
    int is_minerva = 0;
    uint8_t patched = 0;         // the ROM was recognised and patched
    uint32_t rom_scan = 0;       // the scan for extension ROMs, where the host drivers go in
    uint32_t ipc_command = 0;    // the IPC command, read and write routines
    uint32_t ipc_read = 0;
    uint32_t ipc_write = 0;
    uint32_t key_trans = 0;      // the key translation routine
    uint16_t key_trans_word = 0; // the instruction word the key translation's patch replaced
    uint32_t minerva_kbenc = 0;  // Minerva's own key-encoding routine, where its hook goes on
};

// The one system ROM. A global because the host routines of the private opcodes, reached
// from the ROM with no context, find their way back into the ROM through it.
extern PatchedRom patched_rom;

// Recognises the ROM family and applies every patch (none with NO_PATCH / -n).
void LoadMainRom();
int testMinerva();
int testMinervaVersion(const char* v);

// Puts the host routines of the private opcodes into the instruction table, as start-up does
// once the table is built: the QDOS-only or Minerva-only ones according to patched_rom.is_minerva.
// Gives the interpreter the I/O page's registers, the tick and the register dump.
void install_machine_hooks();
// Installs the machine's hooks and registers its own host routines (ROM patches, IPC, the QDOS traps).
// The frame interrupt's work on the system variables: SV.TMODE back to the idle transmit mode,
// as the ROM's interrupt code leaves it.
void restore_transmit_mode();
void machine_register();
// Forgets every registration and puts just the machine's routines into the table (tests).
void install_rom_routines();
