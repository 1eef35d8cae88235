// The QL's intelligent peripheral controller (the 8049 that scans the keyboard and drives the
// beeper) and the queue of keys waiting for it.
//
// The serial link to the IPC is not emulated bit by bit: the ROM routines that talk to it are
// replaced by private opcodes whose host routines answer from the emulator's own keyboard state.
#pragma once

#include <cstdint>

constexpr int kKeyQueueSize = 50;

// The 8049's state as the emulation keeps it.
struct Ipc {
    // The key queue, filled by the keyboard translation and emptied by the IPC emulation.
    uint16_t key_chars[kKeyQueueSize] = {};  // character of each entry, 0 for a key code only
    uint8_t keys[kKeyQueueSize][2] = {};     // [0] modifier bits (1 ALT, 2 CTRL, 4 SHIFT), [1] key code
    int16_t key_head = 0;                    // oldest unread entry
    int16_t key_tail = 0;                    // next free entry
    int key_down = 0;                        // a key is held down (drives auto-repeat)
    uint16_t delivered_char = 0;             // character of the key being delivered right now

    // The keyboard matrix, maintained by the keyboard translation: one bit per key in the low
    // byte of each row, and the modifier keys.
    int keyrow[8] = {};
    int shift = 0, control = 0, alt = 0;

    // The command being received, its parameter bytes, and the reply being read back.
    uint8_t command = 0;
    uint8_t write_buf[16] = {};
    int16_t write_n = 0, write_p = 0;
    uint8_t reply[22] = {};
    uint16_t reply_chars[22] = {};
    int16_t reply_n = 0, reply_p = 0;

    uint8_t sound_on = 0;  // a tone sounds, as the status byte reports
};

// The machine's one IPC. A global because the ROM's patched IPC routines reach it through
// private opcodes, and the window's key events through the keyboard translation.
extern Ipc ipc;

// Parameter bytes that follow each command nibble.
extern const uint8_t IPC_len[16];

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
