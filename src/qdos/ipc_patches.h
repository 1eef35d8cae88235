// The host routines of the ROM's IPC patches.
//
// The ROM routines that talk to the 8049 over its serial link are replaced by private opcodes;
// these routines answer them from the IPC's state (hw/ipc_keyboard.h). Minerva has hooks of its
// own for IPC commands and key encoding, and takes the queued keys at every poll.
#pragma once

// Private opcode routines planted in QDOS ROMs.
void UseIPC();       // 0xADC0, the ROM's IPC command routine
void ReadIPC();      // 0xADC1, the ROM's IPC read routine
void WriteIPC();     // 0xADC2, the ROM's IPC write routine
void QL_KeyTrans();  // 0xADC8, the ROM's key translation

// Trap #1 D0 = 0x11 (MT.IPCOM), which the ROM does not see at all: the command block at A3,
// answered as UseIPC answers it, with the time of the trap charged. True when handled.
bool ipc_trap_command();

// Minerva's hooks.
void KbdCmd();       // 0xAAAD at 0x14032, Minerva's list of IPC command handlers
void KBencCmd();     // 0xAAAF at 0x14044, Minerva's key-encoding routine
void MReadKbd();     // called on every poll: hands the queued keys to Minerva
