// The IPC co-processor and the key queue.
//
// On the QL the 8049 scans the keyboard matrix, buffers key presses and answers the 68000's
// commands over a slow serial link through the ZX8302. Here the ROM routines that talk to the
// link are replaced by private opcodes: commands arrive as whole bytes through WriteIPC, the
// reply is read back byte by byte through ReadIPC, and the keys come from a queue that the
// keyboard translation fills. Minerva has hooks of its own for IPC commands and key encoding;
// those are served by KbdCmd, KBencCmd and the polled MReadKbd.
#include "hw/ipc_keyboard.h"

#include <algorithm>

#include "cpu/cpu.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "hw/beeper.h"
#include "hw/diagnostics.h"
#include "qdos/abi.h"
#include "qdos/rom_patch.h"
#include "hw/speed.h"
#include "qdos/traps.h"
#include "qdos/rom_startup.h"

Ipc ipc;

// Parameter bytes that follow each command nibble: the keyboard-row number of command 9 and
// the 16 bytes of a sound description for command 10.
const uint8_t IPC_len[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 16, 0, 0, 0, 0, 0};

namespace {

// IPC command nibbles.
enum : uint8_t {
    kIpcStatus = 1,
    kIpcReadKeys = 8,
    kIpcKeyRow = 9,
    kIpcStartSound = 10,
    kIpcStopSound = 11,
    kIpcTest = 15,
};

constexpr int kMaxKeysPerRead = 7;  // what one read-keyboard reply can carry
constexpr int32_t kErrBadParameter = -15;

// Minerva's keyboard routines: vectors of words, each an offset from 0x4000.
constexpr uint32_t kMinervaKeyVector = 0x150;
constexpr uint32_t kMinervaRepeatVector = 0x152;
constexpr int kMinervaKeyLimit = 2000000;

// What an exchange with the 8049 costs the QL's 68008, in its own instructions. The bits cross
// the serial link one at a time, each with a handshake that the ROM's loop waits for: about 15
// instructions' time a bit, the loop's own 8 and the 8049's answer. A command through trap #1
// adds the trap and the ROM's command routine around the bits, about 80. KEYROW, 16 bits,
// thus takes some 320 instructions, 0.8 ms. zk answers at once; held to the QL's pace it
// charges the time, so that a program polling the keyboard spends its time as on a QL.
constexpr int kLinkBitCost = 15;
constexpr int kIpcTrapCost = 80;
constexpr int kCommandBits = 4;
constexpr int kWriteBits = 4;  // the ROM's write routine sends a nibble

// Bits on the link for the command block at `block`: the command nibble, the parameters (the
// long at +2 holds two bits for each, the first lowest: 00 sends four bits, 10 eight, the
// others none) and the reply (its code in the byte after the parameters, read likewise).
int link_bits(uint32_t block)
{
    auto bits_of = [](uint32_t code) { return (code & 1) ? 0 : (code & 2) ? 8 : 4; };
    uint32_t n = std::min<uint32_t>(peek_b(block + 1), 16);
    uint32_t codes = peek_l(block + 2);
    int bits = kCommandBits;
    for (uint32_t i = 0; i < n; ++i) bits += bits_of(codes >> (2 * i));
    return bits + bits_of(peek_b(block + 6 + n));
}

inline uint32_t a_reg(int r) { return static_cast<uint32_t>(cpu.reg[8 + r]); }

int16_t next_index(int16_t i) { return static_cast<int16_t>((i + 1) % kKeyQueueSize); }

// Runs the instruction that a patch displaced, as if it had never been replaced: pc already
// points at its extension words, which follow the patched opcode in the ROM.
void run_displaced(uint16_t opcode)
{
    cpu.code = opcode;
    handler_table[opcode]();
}

// The return address on the stack is moved past the caller's failure path: the ROM's callers
// of these routines continue 2 or 4 bytes further on when the work is done.
void skip_return(uint32_t bytes)
{
    uint32_t sp = a_reg(7);
    WriteLong(sp, ReadLong(sp) + bytes);
}

uint32_t minerva_routine(uint32_t vector)
{
    return static_cast<uint32_t>(static_cast<int16_t>(peek_w(vector)) + 0x4000);
}

}  // namespace

void queueKey(int m, int code_, int ch)
{
    // A full queue keeps its keys and drops the new one: losing the unread keys would be worse.
    if (next_index(ipc.key_tail) == ipc.key_head) return;
    ipc.keys[ipc.key_tail][0] = static_cast<uint8_t>(m & 7);
    ipc.keys[ipc.key_tail][1] = static_cast<uint8_t>(code_);
    ipc.key_chars[ipc.key_tail] = static_cast<uint16_t>(ch);
    ipc.key_tail = next_index(ipc.key_tail);
}

int keys_queued() { return (ipc.key_tail - ipc.key_head + kKeyQueueSize) % kKeyQueueSize; }

uint8_t keyrow_byte(int row)
{
    row &= 7;
    int v = ipc.keyrow[row];
    if (row == 7) v += ipc.shift + 2 * ipc.control + 4 * ipc.alt;
    return static_cast<uint8_t>(v);
}

void clear_keyboard_state()
{
    ipc.key_head = ipc.key_tail = 0;
    ipc.key_down = 0;
    ipc.delivered_char = 0;
    for (int& r : ipc.keyrow) r = 0;
}

namespace {

bool ipc_answer(uint32_t block)
{
    uint8_t command = ReadByte(block) & 0x0F;
    uint8_t param = ReadByte(block + 6);
    switch (command) {
    case kIpcStatus:
    case kIpcReadKeys:
        return false;  // the ROM's own code runs on and reaches WriteIPC and ReadIPC
    case kIpcKeyRow:
        cpu.reg[1] = keyrow_byte(param);
        return true;
    case kIpcStartSound: {
        // The parameter block: the transmission codes of the 16 bytes at A3+2, the bytes at
        // A3+6. The ROM's own code would mark the tone in SV.SOUND as it sends the command.
        uint8_t params[16];
        for (int i = 0; i < 16; ++i) params[i] = ReadByte(block + 6 + i);
        beep_start(decode_beep(ReadLong(block + 2), params));
        poke_b(qdos::kSysVars + qdos::kSvSound, 0xFF);
        return true;
    }
    case kIpcStopSound:
        beep_stop();
        poke_b(qdos::kSysVars + qdos::kSvSound, 0);
        return true;
    case kIpcTest:
        cpu.reg[1] = ~static_cast<int32_t>(static_cast<int8_t>(param));
        return true;
    default:
        cpu.reg[0] = kErrBadParameter;
        return true;
    }
}

}  // namespace

bool IPC_Command()
{
    uint32_t block = a_reg(3);
    bool handled = ipc_answer(block);
    if (handled) zk::speed_charge(kLinkBitCost * link_bits(block));
    return handled;
}

bool ipc_trap_command()
{
    if (!IPC_Command()) return false;
    zk::speed_charge(kIpcTrapCost);
    return true;
}

void DoIPCCommand()
{
    switch (ipc.command) {
    case kIpcReadKeys: {
        int k = keys_queued();
        if (k > kMaxKeysPerRead) k = kMaxKeysPerRead;
        ipc.reply[0] = static_cast<uint8_t>(k | (ipc.key_down ? 0x08 : 0));
        ipc.reply_chars[0] = 0;
        for (int i = 0; i < k; ++i) {
            ipc.reply[1 + 2 * i] = ipc.keys[ipc.key_head][0];
            ipc.reply[2 + 2 * i] = ipc.keys[ipc.key_head][1];
            ipc.reply_chars[1 + 2 * i] = ipc.reply_chars[2 + 2 * i] = ipc.key_chars[ipc.key_head];
            ipc.key_head = next_index(ipc.key_head);
        }
        ipc.reply_n = static_cast<int16_t>(1 + 2 * k);
        break;
    }
    case kIpcKeyRow:
        ipc.reply[0] = keyrow_byte(ipc.write_buf[0]);
        ipc.reply_chars[0] = 0;
        ipc.reply_n = 1;
        break;
    case kIpcStatus:
        beep_sounding();
        ipc.reply[0] = static_cast<uint8_t>(((keys_queued() || ipc.key_down) ? 1 : 0) | (ipc.sound_on ? 2 : 0));
        ipc.reply_chars[0] = 0;
        ipc.reply_n = 1;
        break;
    case kIpcStartSound:
        // Sent byte by byte, every parameter byte arrives whole.
        beep_start(decode_beep(0xAAAAAAAAu, ipc.write_buf));
        ipc.reply_n = 0;
        break;
    case kIpcStopSound:
        beep_stop();
        ipc.reply_n = 0;
        break;
    default:
        ipc.reply_n = 0;
        break;
    }
    ipc.reply_p = 0;
}

void ipc_write_byte(uint8_t b)
{
    if (ipc.write_n > 0) {
        ipc.write_buf[ipc.write_p++] = b;
        if (--ipc.write_n == 0) DoIPCCommand();
        return;
    }
    ipc.command = b & 0x0F;
    if (ipc.command != kIpcStatus && ipc.command != kIpcReadKeys) debugIPC("Bad IPC Command : ", ipc.command);
    ipc.write_n = IPC_len[ipc.command];
    ipc.write_p = 0;
    if (ipc.write_n == 0) DoIPCCommand();
}

void UseIPC()
{
    if (!at_planted_address(patched_rom.ipc_command)) return;
    if (IPC_Command()) {
        rts();
        return;
    }
    run_displaced(0x40E7);  // MOVE SR,-(A7), the routine's first instruction
}

void WriteIPC()
{
    if (!at_planted_address(patched_rom.ipc_write)) return;
    rts();
    zk::speed_charge(kLinkBitCost * kWriteBits);
    ipc_write_byte(static_cast<uint8_t>(cpu.reg[0]));
}

void ReadIPC()
{
    if (!at_planted_address(patched_rom.ipc_read)) return;
    // The ROM's read loop takes bits until the marker bit it put in D1 is shifted out: one
    // at bit 4 asks for a nibble, one at bit 0 for a byte.
    int bits = 8;
    for (uint32_t marker = cpu.dreg(1) & 0xFF; marker > 1; marker >>= 1) --bits;
    rts();
    zk::speed_charge(kLinkBitCost * bits);
    if (ipc.reply_n > 0) {
        cpu.reg[1] = ipc.reply[ipc.reply_p];
        ipc.delivered_char = ipc.reply_chars[ipc.reply_p];
        ++ipc.reply_p;
        --ipc.reply_n;
    } else {
        cpu.reg[1] = 0;
    }
}

void QL_KeyTrans()
{
    if (!at_planted_address(patched_rom.key_trans)) return;
    if (ipc.delivered_char) {
        // The X keyboard mapping has already chosen the character: hand it over and return
        // past the caller's own translation of the key code.
        cpu.reg[1] = ipc.delivered_char;
        ipc.delivered_char = 0;
        skip_return(4);
        rts();
        return;
    }
    run_displaced(patched_rom.key_trans_word);
}

void KbdCmd()
{
    if (cpu.reg[0] == kIpcKeyRow) {
        uint8_t row = ReadByte(a_reg(3) + 3);
        cpu.reg[1] = static_cast<int32_t>((static_cast<uint32_t>(cpu.reg[1]) & ~0xFFu) | keyrow_byte(row));
        skip_return(2);  // tells Minerva the command was handled
    }
    rts();
}

void KBencCmd()
{
    if (ipc.delivered_char) {
        // ipc.delivered_char stays: an auto-repeat of the held key encodes the same character again.
        cpu.reg[1] = ipc.delivered_char;
        skip_return(2);
        rts();
        return;
    }
    SetPC(patched_rom.minerva_kbenc);  // Minerva's own routine encodes the key and returns to the caller
}

void MReadKbd()
{
    while (keys_queued()) {
        uint32_t keyq = peek_l(qdos::kSysVars + qdos::kSvKeyq);
        if (!keyq) return;  // no console has a keyboard queue yet: keep the keys
        ipc.delivered_char = ipc.key_chars[ipc.key_head];
        cpu.reg[1] = ipc.keys[ipc.key_head][1];
        cpu.reg[2] = ipc.keys[ipc.key_head][0];
        ipc.key_head = next_index(ipc.key_head);
        cpu.set_areg(2, keyq);
        QLsubr(minerva_routine(kMinervaKeyVector), kMinervaKeyLimit);
    }
    if (ipc.key_down) {
        uint32_t keyq = peek_l(qdos::kSysVars + qdos::kSvKeyq);
        if (!keyq) return;
        cpu.set_areg(2, keyq);
        cpu.reg[5] = -1;
        QLsubr(minerva_routine(kMinervaRepeatVector), kMinervaKeyLimit);
    }
}
