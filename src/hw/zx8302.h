// The QL's I/O page at 0x18000 (ZX8301 and ZX8302).
#pragma once

#include <cstdint>

extern uint8_t intReg;     // interrupt control register 0x18021; bit 3 arms the frame interrupt
extern uint8_t theInt;     // interrupt status as read at 0x18021; cleared by every read
extern int display_mode;   // 4 (512 pixels, 4 colours) or 8 (256 pixels, 8 colours)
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

void prep_rtc_emu();
void set_rtc_emu();
