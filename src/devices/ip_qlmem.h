// The memory a QL program hands to the socket calls: addresses and lengths checked against
// the emulated space before the host touches a byte of it.
//
// Reads may come from anywhere in the 16 MB space (a program may send its ROM). Writes go
// only to RAM and to the screen where it lies above RAM, never into the ROM or the I/O area,
// and every range must end inside the space: a length never wraps round to address 0.
// Addresses are taken to 24 bits first, as the 68000 puts them on its bus.
#pragma once

#include <cstdint>
#include <string>

// The host address of [addr, addr + len) for reading, or nullptr when the range leaves the
// emulated space.
const uint8_t* ql_read_span(uint32_t addr, uint32_t len);
// The host address of [addr, addr + len) for writing, or nullptr when any of it is not RAM.
uint8_t* ql_write_span(uint32_t addr, uint32_t len);
// Whether addr is a writable address at all (for telling a bad buffer from a short one).
bool ql_writable(uint32_t addr);
// The range was written behind the bus: the screen refresh must hear of it.
void ql_written(uint32_t addr, uint32_t len);

// A zero-terminated text in QL memory of at most max characters; false when no terminator
// comes within max characters or the text leaves the space.
bool ql_cstring(uint32_t addr, uint32_t max, std::string* out);

// Writes bytes to QL RAM and reports them to the screen refresh; false (nothing written)
// when the range is not writable.
bool ql_put(uint32_t addr, const void* data, uint32_t len);
// Reads and writes of a 32-bit big-endian value with the same checks.
bool ql_get_l(uint32_t addr, uint32_t* value);
bool ql_put_l(uint32_t addr, uint32_t value);
