// The key queue and the emulated IPC: the byte protocol the ROM speaks, the commands QL
// programs send through trap #1, and the private opcodes that replace the ROM's IPC routines.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "harness.h"
#include "qdos/abi.h"
#include "hw/ipc_keyboard.h"
#include "qdos/rom_patch.h"
#include "qdos/traps.h"

namespace {

class Ipc : public testing::Test {
protected:
    void SetUp() override
    {
        clear_keyboard_state();
        ipc.shift = ipc.control = ipc.alt = 0;
        ipc.write_n = ipc.write_p = ipc.reply_n = ipc.reply_p = 0;
        ipc.sound_on = 0;
    }

    // The ROM's side of the link: one command byte, its parameters, then the reply bytes.
    std::vector<int> exchange(std::vector<uint8_t> bytes, int reply_len)
    {
        for (uint8_t b : bytes) ipc_write_byte(b);
        std::vector<int> reply;
        EXPECT_EQ(ipc.reply_n, reply_len);
        while (ipc.reply_n > 0) {
            reply.push_back(ipc.reply[ipc.reply_p]);
            ++ipc.reply_p;
            --ipc.reply_n;
        }
        return reply;
    }

    // An IPC parameter block for trap #1 D0 = 0x11: the command nibble, then at +6 the
    // first parameter byte.
    void ipc_block(uint8_t command, uint8_t param)
    {
        poke_b(0x3000, command);
        poke_b(0x3006, param);
        cpu.set_areg(3, 0x3000);
    }

    TestMachine m_;
};

TEST_F(Ipc, ReadKeyboardDeliversAtMostSevenKeysPerCommand)
{
    for (int i = 0; i < 9; ++i) queueKey(i & 7, 0x20 + i, 'a' + i);
    EXPECT_EQ(keys_queued(), 9);

    std::vector<int> first = exchange({8}, 15);
    EXPECT_EQ(first[0], 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(first[1 + 2 * i], i & 7);      // modifier bits
        EXPECT_EQ(first[2 + 2 * i], 0x20 + i);   // key code
        EXPECT_EQ(ipc.reply_chars[1 + 2 * i], 'a' + i);  // both bytes carry the character
        EXPECT_EQ(ipc.reply_chars[2 + 2 * i], 'a' + i);
    }
    std::vector<int> second = exchange({8}, 5);
    EXPECT_EQ(second, (std::vector<int>{2, 7, 0x27, 0, 0x28}));
    EXPECT_EQ(keys_queued(), 0);
    EXPECT_EQ(exchange({8}, 1), std::vector<int>{0});
}

TEST_F(Ipc, HeldKeySetsBitThreeOfTheCountAndTheStatus)
{
    ipc.key_down = 1;
    EXPECT_EQ(exchange({8}, 1), std::vector<int>{0x08});
    EXPECT_EQ(exchange({1}, 1), std::vector<int>{1});
    ipc.key_down = 0;
    EXPECT_EQ(exchange({1}, 1), std::vector<int>{0});
    queueKey(0, 0x30, 0);
    ipc.sound_on = 1;
    EXPECT_EQ(exchange({1}, 1), std::vector<int>{3});
}

TEST_F(Ipc, KeyboardRowIncludesModifiersInRowSeven)
{
    ipc.keyrow[3] = 0x44;
    ipc.keyrow[7] = 0;
    ipc.shift = 1;
    ipc.alt = 1;
    EXPECT_EQ(exchange({9, 3}, 1), std::vector<int>{0x44});
    EXPECT_EQ(exchange({9, 7}, 1), std::vector<int>{5});  // SHIFT + ALT
    ipc.control = 1;
    ipc.keyrow[7] = 0x10;
    EXPECT_EQ(exchange({9, 7}, 1), std::vector<int>{0x17});
}

TEST_F(Ipc, SoundCommandConsumesItsSixteenParametersAndSounds)
{
    std::vector<uint8_t> bytes = {10};
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<uint8_t>(8 + i));  // look like commands
    bytes[5] = bytes[6] = 0;  // sounds until stopped
    EXPECT_TRUE(exchange(bytes, 0).empty());
    EXPECT_EQ(ipc.write_n, 0);
    // The link is in step again: the next byte is a command, and the status shows the tone.
    EXPECT_EQ(exchange({1}, 1), std::vector<int>{2});
    EXPECT_TRUE(exchange({11}, 0).empty());
    EXPECT_EQ(exchange({1}, 1), std::vector<int>{0});
}

TEST_F(Ipc, QueueWrapsAndKeepsItsKeysWhenFull)
{
    for (int round = 0; round < 3; ++round) {  // indexes wrap past 49 several times
        for (int i = 0; i < 20; ++i) queueKey(0, i, 0);
        EXPECT_EQ(keys_queued(), 20);
        for (int i = 0; i < 3; ++i) exchange({8}, i < 2 ? 15 : 13);
        EXPECT_EQ(keys_queued(), 0);
    }
    for (int i = 0; i < 60; ++i) queueKey(0, i, 0);
    EXPECT_EQ(keys_queued(), kKeyQueueSize - 1);
    std::vector<int> r = exchange({8}, 15);
    EXPECT_EQ(r[2], 0);  // the oldest keys survived; the ones that did not fit were dropped
    EXPECT_EQ(r[14], 6);
}

// IPC commands through IPC_Command, as trap #1 with D0 = 0x11 and UseIPC execute them.
TEST_F(Ipc, CommandsAnsweredWithoutTheRom)
{
    struct Case {
        uint8_t command, param;
        bool handled;
        int32_t d0, d1;
    };
    ipc.keyrow[2] = 0x81;
    const Case cases[] = {
        {0x09, 2, true, 0, 0x81},
        {0x0F, 0x55, true, 0, static_cast<int32_t>(0xFFFFFFAA)},
        {0x0F, 0x00, true, 0, static_cast<int32_t>(0xFFFFFFFF)},
        {0x0F, 0x80, true, 0, 0x7F},
        {0xFA, 0, true, 0, 0x1111},  // start sound: only the low nibble counts
        {0x0B, 0, true, 0, 0x1111},
        {0x01, 0, false, 0, 0x1111},
        {0x08, 0, false, 0, 0x1111},
        {0x00, 0, true, -15, 0x1111},
        {0x05, 0, true, -15, 0x1111},
        {0x0E, 0, true, -15, 0x1111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        ipc_block(c.command, c.param);
        cpu.reg[0] = 0;
        cpu.reg[1] = 0x1111;
        EXPECT_EQ(IPC_Command(), c.handled);
        EXPECT_EQ(cpu.reg[0], c.d0);
        EXPECT_EQ(cpu.reg[1], c.d1);
    }
}

// The private opcodes in a piece of code that talks to the IPC as the QDOS keyboard poll
// does: send command 8, read the count, read one key pair, translate the key.
class IpcOpcodes : public Ipc {
protected:
    static constexpr uint32_t kWrite = 0x2000, kRead = 0x2010, kCmd = 0x2020, kTrans = 0x2030;

    void SetUp() override
    {
        Ipc::SetUp();
        patched_rom.is_minerva = 0;
        install_rom_routines();
        patched_rom.ipc_write = kWrite;
        patched_rom.ipc_read = kRead;
        patched_rom.ipc_command = kCmd;
        patched_rom.key_trans = kTrans;
        m_.load(kWrite, {kOpWriteIPC});
        m_.load(kRead, {kOpReadIPC});
        m_.load(kCmd, {kOpUseIPC, 0x007C, 0x0700, 0x7005, 0x46DF, 0x4E75});  // ORI #$700,SR; MOVEQ #5,D0; MOVE (A7)+,SR; RTS
        // The ROM's translation: ANDI.W #7,D2 (displaced), MOVEQ #$33,D1, RTS.
        patched_rom.key_trans_word = 0x0242;
        m_.load(kTrans, {kOpKeyTrans, 0x0007, 0x7233, 0x4E75});
    }
    void run_from(uint32_t addr, int n)
    {
        m_.start(addr);
        m_.step(n);
    }
};

TEST_F(IpcOpcodes, KeyboardPollThroughThePatchedRoutines)
{
    queueKey(4, 0x2C, 0xE9);  // a key with a national character from the X mapping
    // JSR write (D0 = 8); JSR read; MOVE.L D1,D3; JSR read; JSR read; MOVE.L D1,D4;
    // JSR trans; MOVE.L D1,D5; NOP (the caller's failure path, skipped); NOP
    m_.load(0x1000, {0x7008, 0x4EB8, kWrite, 0x4EB8, kRead, 0x2601, 0x4EB8, kRead, 0x4EB8, kRead, 0x2801,
                     0x4EB8, kTrans, 0x4E71, 0x4E71, 0x2A01, 0x4E71});
    run_from(0x1000, 11);  // MOVEQ, then JSR + opcode four times, with the two MOVEs
    EXPECT_EQ(cpu.dreg(3), 1u);     // one key
    EXPECT_EQ(cpu.dreg(4), 0x2Cu);  // its code
    EXPECT_EQ(ipc.delivered_char, 0xE9);
    EXPECT_EQ(pc_address(), 0x1000u + 22);  // at the JSR to the translation
    m_.step(2);  // JSR, the translation opcode with its RTS to 4 bytes past the return point
    EXPECT_EQ(pc_address(), 0x1000u + 30);
    EXPECT_EQ(cpu.dreg(1), 0xE9u);
    EXPECT_EQ(ipc.delivered_char, 0);
    EXPECT_EQ(cpu.areg(7), 0x8000u);
}

TEST_F(IpcOpcodes, KeyWithoutCharacterIsTranslatedByTheRom)
{
    cpu.reg[2] = 0x1234;
    // JSR trans; NOP
    m_.load(0x1000, {0x4EB8, kTrans, 0x4E71});
    run_from(0x1000, 4);  // JSR, ANDI (displaced, run by the opcode), MOVEQ, RTS
    EXPECT_EQ(pc_address(), 0x1004u);
    EXPECT_EQ(cpu.dreg(2), 0x0004u);  // the displaced ANDI.W #7,D2 did its work
    EXPECT_EQ(cpu.dreg(1), 0x33u);
}

TEST_F(IpcOpcodes, UseIpcAnswersOrFallsThroughToTheRom)
{
    // JSR cmd; NOP
    m_.load(0x1000, {0x4EB8, kCmd, 0x4E71});
    ipc.keyrow[1] = 0x42;
    ipc_block(9, 1);
    run_from(0x1000, 2);  // JSR, UseIPC answering with its RTS
    EXPECT_EQ(pc_address(), 0x1004u);
    EXPECT_EQ(cpu.dreg(1), 0x42u);
    EXPECT_EQ(cpu.areg(7), 0x8000u);

    ipc_block(8, 0);  // read keyboard: the ROM's routine carries on
    cpu.reg[0] = 0;
    m_.set_sr(0x2000);
    run_from(0x1000, 6);  // JSR, MOVE SR,-(A7) (displaced), ORI, MOVEQ, MOVE to SR, RTS
    EXPECT_EQ(pc_address(), 0x1004u);
    EXPECT_EQ(cpu.dreg(0), 5u);
    EXPECT_EQ(cpu.areg(7), 0x8000u);
    EXPECT_EQ(m_.sr() & 0x0700, 0);  // the SR pushed by the displaced MOVE came back
}

TEST_F(IpcOpcodes, MisplacedOpcodeIsAnIllegalInstruction)
{
    m_.set_vector(4, 0x5000);
    m_.load(0x5000, {0x4E71});
    for (uint16_t op : {kOpWriteIPC, kOpReadIPC, kOpUseIPC, kOpKeyTrans, kOpFastStartup, kOpPollCmd, kOpInitROM}) {
        SCOPED_TRACE(op);
        m_.load(0x1100, {op});
        testing::internal::CaptureStdout();
        run_from(0x1100, 1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pc_address(), 0x5000u);
        EXPECT_EQ(peek_l(cpu.areg(7) + 2), 0x1100u);  // the frame holds the opcode's address
    }
}

// Minerva's hooks: the IPC command handler reports a handled command by returning 2 bytes
// further on; the key encoder hands over the X character or falls back on Minerva's own.
TEST_F(Ipc, MinervaKeyboardRowHandler)
{
    TestMachine& m = m_;
    patched_rom.is_minerva = 1;
    install_rom_routines();
    m.load(kKbdCmdAddr, {kOpKbdCmd});
    // JSR (A4); NOP; NOP
    m.load(0x1000, {0x4E94, 0x4E71, 0x4E71});
    cpu.set_areg(4, kKbdCmdAddr);
    ipc.keyrow[7] = 0;
    ipc.control = 1;
    poke_b(0x3003, 7);
    cpu.set_areg(3, 0x3000);
    cpu.reg[0] = 9;
    cpu.reg[1] = 0x12345678;
    m.start(0x1000);
    m.step(2);
    EXPECT_EQ(pc_address(), 0x1004u);  // handled: 2 bytes past the return address
    EXPECT_EQ(cpu.dreg(1), 0x12345602u);

    cpu.reg[0] = 8;
    m.start(0x1000);
    m.step(2);
    EXPECT_EQ(pc_address(), 0x1002u);  // not ours: plain return
    patched_rom.is_minerva = 0;
}

TEST_F(Ipc, MinervaKeyEncoding)
{
    TestMachine& m = m_;
    patched_rom.is_minerva = 1;
    install_rom_routines();
    m.load(kKbencAddr, {kOpKBencCmd});
    patched_rom.minerva_kbenc = 0x6000;
    m.load(0x6000, {0x7277, 0x4E75});  // Minerva's own: MOVEQ #$77,D1; RTS
    m.load(0x1000, {0x4E94, 0x4E71, 0x4E71});
    cpu.set_areg(4, kKbencAddr);

    ipc.delivered_char = 0xE4;
    m.start(0x1000);
    m.step(2);
    EXPECT_EQ(pc_address(), 0x1004u);
    EXPECT_EQ(cpu.dreg(1), 0xE4u);
    EXPECT_EQ(ipc.delivered_char, 0xE4);  // kept for the auto-repeat

    ipc.delivered_char = 0;
    m.start(0x1000);
    m.step(4);
    EXPECT_EQ(pc_address(), 0x1002u);
    EXPECT_EQ(cpu.dreg(1), 0x77u);
    patched_rom.is_minerva = 0;
}

// Minerva's keys are handed over on every poll: each queued key goes through Minerva's key
// routine (the word at 0x150, +0x4000) with D1 = code, D2 = modifiers, A2 = the keyboard
// queue, and a held key through its auto-repeat routine (0x152) with D5 = -1. The poll
// routine leaves the registers as it found them.
TEST_F(Ipc, MinervaPollDeliversTheQueue)
{
    TestMachine& m = m_;
    patched_rom.is_minerva = 1;
    install_rom_routines();
    m.load(kPollHookAddr, {kOpPollCmd});
    poke_w(0x150, 0x2000);  // key routine at 0x6000: append code and modifiers to (A2)
    m.load(0x6000, {0x14C1, 0x14C2, 0x23CA, 0x0002, 0x804C, 0x4E75});  // ...and advance SV.KEYQ
    poke_w(0x152, 0x2100);  // auto-repeat routine at 0x6100: MOVE.L D5,$7100; RTS
    m.load(0x6100, {0x23C5, 0x0000, 0x7100, 0x4E75});
    poke_l(qdos::kSysVars + qdos::kSvKeyq, 0x7000);
    m.load(0x1000, {0x4E94, 0x4E71});  // JSR (A4); NOP
    cpu.set_areg(4, kPollHookAddr);
    cpu.reg[1] = 0x11;
    cpu.reg[2] = 0x22;
    cpu.set_areg(2, 0x33);

    queueKey(4, 0x2C, 'A');
    queueKey(2, 0x31, 'b');
    ipc.key_down = 1;
    m.start(0x1000);
    m.step(2);

    EXPECT_EQ(pc_address(), 0x1002u);
    EXPECT_EQ(peek_l(0x7000), 0x2C043102u);  // both keys, oldest first
    EXPECT_EQ(peek_l(0x7100), 0xFFFFFFFFu);  // the auto-repeat ran
    EXPECT_EQ(keys_queued(), 0);
    EXPECT_EQ(ipc.delivered_char, 'b');
    EXPECT_EQ(cpu.dreg(1), 0x11u);
    EXPECT_EQ(cpu.dreg(2), 0x22u);
    EXPECT_EQ(cpu.areg(2), 0x33u);
    EXPECT_EQ(cpu.areg(7), 0x8000u);
    patched_rom.is_minerva = 0;
}

}  // namespace
