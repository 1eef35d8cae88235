// The IPC co-processor and the key queue.
//
// On the QL the 8049 scans the keyboard matrix, buffers key presses and answers the 68000's
// commands over a slow serial link through the ZX8302. Here the ROM routines that talk to the
// link are replaced by private opcodes (qdos/ipc_patches.h): commands arrive as whole bytes
// through ipc_write_byte, the reply is read back byte by byte from ipc.reply, and the keys
// come from a queue that the keyboard translation fills.
#include "hw/ipc_keyboard.h"

#include <algorithm>

#include "cpu/cpu.h"
#include "cpu/exceptions.h"
#include "cpu/bus.h"
#include "hw/beeper.h"
#include "hw/diagnostics.h"
#include "hw/speed.h"

Ipc ipc;

// Parameter bytes that follow each command nibble: the keyboard-row number of command 9 and
// the 16 bytes of a sound description for command 10.
const uint8_t IPC_len[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 16, 0, 0, 0, 0, 0};

namespace {

constexpr int kMaxKeysPerRead = 7;  // what one read-keyboard reply can carry
constexpr int32_t kErrBadParameter = -15;

constexpr int kCommandBits = 4;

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

}  // namespace

void queueKey(int m, int code_, int ch)
{
    // A full queue keeps its keys and drops the new one: losing the unread keys would be worse.
    if (next_key_index(ipc.key_tail) == ipc.key_head) return;
    ipc.keys[ipc.key_tail][0] = static_cast<uint8_t>(m & 7);
    ipc.keys[ipc.key_tail][1] = static_cast<uint8_t>(code_);
    ipc.key_chars[ipc.key_tail] = static_cast<uint16_t>(ch);
    ipc.key_tail = next_key_index(ipc.key_tail);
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
        // A3+6.
        uint8_t params[16];
        for (int i = 0; i < 16; ++i) params[i] = ReadByte(block + 6 + i);
        beep_start(decode_beep(ReadLong(block + 2), params));
        return true;
    }
    case kIpcStopSound:
        beep_stop();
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
            ipc.key_head = next_key_index(ipc.key_head);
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
