// The QL's I/O page at 0x18000 (ZX8301 and ZX8302) and the emulated machine's clock.
//
// QL time is an unsigned 32-bit count of seconds since 1 January 1961 00:00 local time;
// Unix time counts from 1 January 1970 00:00 UTC. The epochs are 283996800 s (3287 days)
// apart.
#pragma once

#include <cstdint>

constexpr int64_t kQLEpochOffset = 283996800;

extern uint8_t intReg;     // interrupt control register 0x18021; bit 3 arms the frame interrupt
extern uint8_t theInt;     // interrupt status as read at 0x18021; cleared by every read
extern int display_mode;   // 4 (512 pixels, 4 colours) or 8 (256 pixels, 8 colours)
extern int64_t qlClock;    // seconds the emulated clock runs ahead of the host clock
extern int64_t kavo_tz;    // local offset from UTC in seconds, fixed at start-up
extern int rtc_emu_on;     // reserved for a finer clock emulation; nothing reads it

uint8_t ReadHWByte(uint32_t addr);
uint16_t ReadHWWord(uint32_t addr);
void WriteHWByte(uint32_t addr, uint8_t d);
void WriteHWWord(uint32_t addr, uint16_t d);
uint32_t ReadRTClock(uint32_t addr);

void SetDisplay(uint8_t d, int flag);
// Once per 20 ms tick: raises the level-2 frame interrupt if the ROM has armed it.
void FrameInt();
uint8_t IntRead();
void WriteInt(uint8_t d);

uint32_t GetDateTime(uint32_t* t);
uint32_t ReadQlClock();
uint32_t ux2qltime(int64_t t);
int64_t ql2uxtime(uint32_t t);
void init_kavo_tz();

// The clock calls of QDOS trap #1, answered without entering the ROM: key 0x13 read,
// 0x14 set, 0x15 adjust (the key is D0 masked to 7 bits). Returns true when it handled the
// key, false for any other key.
bool ClockTrap(int key);

void prep_rtc_emu();
void set_rtc_emu();
