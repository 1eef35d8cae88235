// The serial link to the IPC, as far as Minerva uses it.
//
// QDOS ROMs have their IPC routines patched; Minerva polls the 8049's status itself, bit by
// bit: each write of 0x0C or 0x0E to 0x18003 sends one bit (bit 1 of the value), and bit 7 of
// 0x18020 read after it is the bit the 8049 sends back. A status exchange is 12 bits: the
// 4-bit command, then the 8 bits of the reply, highest first. Only the sound bit of the
// status is answered here: keys reach Minerva through its own hooks.
#pragma once

#include <cstdint>

// A write to the link register.
void ipc_link_write(uint8_t value);
// Bit 7 of the status register as the link sets it (the rest of the byte is 0).
uint8_t ipc_link_status();
// Back to the start of an exchange (reset, tests).
void ipc_link_reset();
