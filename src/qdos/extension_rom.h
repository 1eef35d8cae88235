// Extension ROMs that lean on the system ROM.
#pragma once

#include <cstdint>

// Looks at the extension ROM `name` loaded at `base` for SuperBASIC keyword tables that it
// takes from the system ROM rather than from itself (Toolkit II 2.23's image does: its table
// lives in the spare space of the JS ROM at 0xB94E). When the system ROM holds no such table
// there, the keywords cannot be linked: zk says so, once, and names the way out. Returns false
// in that case.
bool check_extension_rom(const char* name, uint32_t base);
