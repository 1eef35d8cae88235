// The QL's intelligent peripheral controller (the 8049 that scans the keyboard and drives the
// beeper) and the queue of keys waiting for it.
//
// The serial link to the IPC is not emulated bit by bit: the ROM routines that talk to it are
// replaced by private opcodes whose host routines answer from the emulator's own keyboard state.
#pragma once

#include <cstdint>

constexpr int kKeyQueueSize = 50;

// The key queue, filled by the keyboard translation and emptied by the IPC emulation.
extern uint16_t charAscii[kKeyQueueSize];   // character of each entry, 0 for a key code only
extern uint8_t charBuff[kKeyQueueSize][2];  // [0] modifier bits (1 ALT, 2 CTRL, 4 SHIFT), [1] key code
extern int16_t charHead;                    // oldest unread entry
extern int16_t charTail;                    // next free entry
extern int gKeyDown;                        // a key is held down (drives auto-repeat)
extern uint16_t asciiChar;                  // character of the key being delivered right now

// The keyboard matrix, maintained by the keyboard translation: one bit per key in the low byte
// of each row, and the modifier keys.
extern int keyrow[8];
extern int shiftState, controlState, altState;

// The emulated IPC's command state.
extern uint8_t IPC_com;
extern uint8_t IPCW_buff[16];
extern int16_t IPCW_n, IPCW_p;
extern uint8_t IPCR_buff[22];
extern uint16_t IPCR_ascii[22];
extern int16_t IPCR_n, IPCR_p;
extern const uint8_t IPC_len[16];
extern uint8_t soundOn;

// Appends a key (modifier bits m, QL key code, character or 0) to the queue.
void queueKey(int m, int code, int ch);
// Number of unread entries in the queue.
int keys_queued();
// The row byte of the keyboard matrix, with the modifier states added for row 7.
uint8_t keyrow_byte(int row);
// Empties the queue and forgets any held key and matrix rows (after a fork).
void clear_keyboard_state();

// Executes the IPC command of the parameter block at A3 (for UseIPC). Returns true when the
// command was completely handled here; held to the QL's pace, the time its exchange over the
// link takes is charged.
bool IPC_Command();
// The same for trap #1 D0 = 0x11, which the ROM does not see at all.
bool ipc_trap_command();
// One byte sent by the ROM to the IPC, and the command it completes.
void ipc_write_byte(uint8_t b);
void DoIPCCommand();

// Private opcode routines planted in QDOS ROMs.
void UseIPC();       // 0xADC0, the ROM's IPC command routine
void ReadIPC();      // 0xADC1, the ROM's IPC read routine
void WriteIPC();     // 0xADC2, the ROM's IPC write routine
void QL_KeyTrans();  // 0xADC8, the ROM's key translation

// Minerva's hooks.
void KbdCmd();       // 0xAAAD at 0x14032, Minerva's list of IPC command handlers
void KBencCmd();     // 0xAAAF at 0x14044, Minerva's key-encoding routine
void MReadKbd();     // called on every poll: hands the queued keys to Minerva
