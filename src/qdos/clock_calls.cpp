// The clock calls of QDOS trap #1, answered from the emulated clock without entering the ROM.
#include "qdos/clock_calls.h"

#include "cpu/cpu.h"
#include "hw/clock.h"
#include "hw/zx8302.h"
#include "qdos/abi.h"

bool ClockTrap(int key)
{
    uint32_t now;
    switch (key) {
    case qdos::kMtRclck:  // read the clock into D1
        cpu.reg[1] = static_cast<int32_t>(GetDateTime(&now));
        cpu.reg[0] = 0;
        return true;
    case qdos::kMtSclck:  // set the clock to D1
        GetDateTime(&now);
        zx8302.clock_ahead -= static_cast<int64_t>(now) - static_cast<int64_t>(cpu.dreg(1));
        cpu.reg[0] = 0;
        return true;
    case qdos::kMtAclck:  // adjust the clock by D1 seconds, return the new time in D1
        zx8302.clock_ahead += cpu.reg[1];
        cpu.reg[1] = static_cast<int32_t>(GetDateTime(&now));
        cpu.reg[0] = 0;
        return true;
    default:
        return false;
    }
}
