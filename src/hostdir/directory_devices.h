// Directory devices: the QDOS drivers for MDV, FLP, WIN, RAM... whose drives live on the host.
#pragma once

#include <cstdint>

struct FileNum;

// Registers every configured directory device with QDOS (called once by InitROM), then
// creates the directories of the RAM device.
void InitFileDrivers();
// Opcode routines of the directory-device driver entries at 0x14000..0x14008.
void MdvIO();       // 0xAAA1 at 0x14000
void MdvOpen();     // 0xAAA2 at 0x14002
void MdvClose();    // 0xAAA3 at 0x14004
void MdvSlaving();  // 0xAAA4 at 0x14006
void MdvFormat();   // 0xAAA5 at 0x14008

// The common open of a channel block that QDOS has prepared: device index, drive 1..8, open
// key (-1 delete, 0..3 files, 4 directory). Returns 0 or a QDOS error.
int mdv_doopen(uint32_t ch, int dev, int drive, int key, uint32_t physdef);
// After the back end has closed a channel: out of its drive's lists and counts, its host
// control block released, the block no longer marked as open.
void forget_channel(uint32_t ch);
// Opens a channel again from its own fields; -1 when no device owns its driver.
int file_reopen(uint32_t ch, bool forking);
// A channel of a medium-image drive has file id.file open; *key gets its open key.
bool FileAlreadyOpen(int drive, int dev, const FileNum& id, int* key);
// In a child process right after a fork: host channels get descriptors of their own.
void fork_files();
// In the parent, just before the fork: where each host channel stands, for fork_files.
void note_file_positions();

// Creates the drive directories of the device named exactly `name`.
void InitRAMDev(const char* name);
// Wipes the host directories of the device named `name` that are marked clean (at exit).
void CleanRAMDev(const char* name);
