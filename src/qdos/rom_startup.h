// The host routines at the ROM's start-up: the extension-ROM scan and the QDOS reset entry,
// and the helpers of host routines that call back into QDOS.
#pragma once

#include <cstdint>

void InitROM();      // 0xAAA0, at the ROM's scan for extension ROMs
void FastStartup();  // 0xADC7, at the QDOS reset entry

// D0-D7 and A0-A5, for host routines that call QDOS and must leave them as they found them.
using SavedRegs = int32_t[14];
void save_regs(int32_t* buf);
void restore_regs(const int32_t* buf);

// True when the private opcode just executed sits at `addr` (pc - 2 == addr); otherwise raises
// the illegal-instruction exception, as a real unimplemented opcode would, and returns false.
bool at_planted_address(uint32_t addr);
