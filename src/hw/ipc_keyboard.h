// The QL's intelligent peripheral controller (the 8049 that scans the keyboard and drives the
// beeper) and the queue of keys waiting for it.
//
// The serial link to the IPC is not emulated bit by bit: the ROM routines that talk to it are
// replaced by private opcodes whose host routines (qdos/ipc_patches.h) answer from the
// emulator's own keyboard state, kept here.
#pragma once

#include <cstdint>

constexpr int kKeyQueueSize = 50;

// IPC command nibbles.
enum : uint8_t {
    kIpcStatus = 1,
    kIpcReadKeys = 8,
    kIpcKeyRow = 9,
    kIpcStartSound = 10,
    kIpcStopSound = 11,
    kIpcTest = 15,
};

// What an exchange with the 8049 costs the QL's 68008, in its own instructions. The bits cross
// the serial link one at a time, each with a handshake that the ROM's loop waits for: about 15
// instructions' time a bit, the loop's own 8 and the 8049's answer. KEYROW, 16 bits, thus
// takes some 320 instructions, 0.8 ms. zk answers at once; held to the QL's pace it charges
// the time, so that a program polling the keyboard spends its time as on a QL.
constexpr int kLinkBitCost = 15;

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

// The queue entry after entry i.
inline int16_t next_key_index(int16_t i) { return static_cast<int16_t>((i + 1) % kKeyQueueSize); }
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
// One byte sent by the ROM to the IPC, and the command it completes.
void ipc_write_byte(uint8_t b);
void DoIPCCommand();

