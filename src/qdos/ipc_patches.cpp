#include "qdos/ipc_patches.h"

#include "cpu/cpu.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "hw/ipc_keyboard.h"
#include "hw/speed.h"
#include "qdos/abi.h"
#include "qdos/rom_patch.h"
#include "qdos/traps.h"
#include "qdos/rom_startup.h"

namespace {

constexpr int kWriteBits = 4;  // the ROM's write routine sends a nibble

// Minerva's keyboard routines: vectors of words, each an offset from 0x4000.
constexpr uint32_t kMinervaKeyVector = 0x150;
constexpr uint32_t kMinervaRepeatVector = 0x152;
constexpr int kMinervaKeyLimit = 2000000;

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
    uint32_t sp = cpu.areg(7);
    WriteLong(sp, ReadLong(sp) + bytes);
}

uint32_t minerva_routine(uint32_t vector)
{
    return static_cast<uint32_t>(static_cast<int16_t>(peek_w(vector)) + 0x4000);
}

// A command through trap #1 adds the trap and the ROM's command routine around the bits of
// the link, about 80 instructions.
constexpr int kIpcTrapCost = 80;

// Executes the IPC command block at A3 as the ROM's command routine would, and marks a tone
// started or stopped in SV.SOUND, as that routine does when it sends the command.
bool ipc_command()
{
    const uint8_t command = ReadByte(cpu.areg(3)) & 0x0F;
    if (!IPC_Command()) return false;
    if (command == kIpcStartSound) poke_b(qdos::kSysVars + qdos::kSvSound, 0xFF);
    else if (command == kIpcStopSound) poke_b(qdos::kSysVars + qdos::kSvSound, 0);
    return true;
}

}  // namespace

bool ipc_trap_command()
{
    if (!ipc_command()) return false;
    zk::speed_charge(kIpcTrapCost);
    return true;
}

void UseIPC()
{
    if (!at_planted_address(patched_rom.ipc_command)) return;
    if (ipc_command()) {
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
        uint8_t row = ReadByte(cpu.areg(3) + 3);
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
        ipc.key_head = next_key_index(ipc.key_head);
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
