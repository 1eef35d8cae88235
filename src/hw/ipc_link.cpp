/*
 * Shifts the first four written bits into a command, then lets each later write select the next
 * reply bit for reading.
 */
#include "hw/ipc_link.h"

#include "hw/beeper.h"

namespace {

constexpr int kCommandBits = 4;
constexpr int kExchangeBits = 12;
constexpr uint8_t kStatusCommand = 1;
constexpr uint8_t kStatusSound = 0x02;

int bits = 0;          // bits sent in this exchange
uint8_t command = 0;   // the command nibble as it arrives
uint8_t reply = 0;     // the 8049's answer

}  // namespace

void ipc_link_write(uint8_t value)
{
    if (value != 0x0C && value != 0x0E) {
        ipc_link_reset();
        return;
    }
    // The thirteenth bit opens a new exchange.
    if (bits >= kExchangeBits) ipc_link_reset();
    ++bits;
    if (bits <= kCommandBits) command = static_cast<uint8_t>((command << 1) | ((value >> 1) & 1));
    if (bits == kCommandBits) reply = (command == kStatusCommand && beep_sounding()) ? kStatusSound : 0;
}

uint8_t ipc_link_status()
{
    if (bits <= kCommandBits) return 0;
    // Reading advances nothing: after write 5 the shift is 7, the top bit; after write 11 it is 1,
    // the sound bit.
    return ((reply >> (kExchangeBits - bits)) & 1) ? 0x80 : 0;
}

void ipc_link_reset()
{
    bits = 0;
    command = 0;
    reply = 0;
}
