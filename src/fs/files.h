// Directory devices: the QDOS drivers for MDV, FLP, WIN, RAM... whose drives live on the host.
#pragma once

// Registers every configured directory device with QDOS (called once by InitROM).
void InitFileDrivers();
// Opcode routines of the directory-device driver entries at 0x14000..0x14008.
void MdvIO();       // 0xAAA1 at 0x14000
void MdvOpen();     // 0xAAA2 at 0x14002
void MdvClose();    // 0xAAA3 at 0x14004
void MdvSlaving();  // 0xAAA4 at 0x14006
void MdvFormat();   // 0xAAA5 at 0x14008
// Wipes the host directories of the device named `name` that are marked clean (at exit).
void CleanRAMDev(const char* name);
