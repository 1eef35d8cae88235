// Loading ROM images into the emulated address space.
#pragma once

#include <cstdint>

// Loads a whole ROM file at addr; returns the number of bytes loaded, 0 on failure. A file
// that would reach past the emulated address space is cut at its end, with a warning.
long load_rom(const char* name, uint32_t addr);
