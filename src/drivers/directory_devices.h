// Directory devices: the QDOS drivers for MDV, FLP, WIN, RAM... whose drives live on the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct FileNum;

// The file work of one back end, for the drive kinds (EMUDEV_t::Where) it serves. The
// directory driver keeps the channel block, the drive's lists of channels and its counts;
// the back end opens, reads, writes and closes what the drive holds.
struct DirectoryBackend {
    bool (*serves)(int kind) = nullptr;
    // Opens the channel block ch, whose host control block is attached, with open key 0..3
    // (files) or 4 (directory); 0 or a QDOS error.
    int (*open)(uint32_t ch, const std::string& mount, int key, int kind) = nullptr;
    // Deletes the file the channel block names (open key -1); 0 or a QDOS error.
    int (*remove)(uint32_t ch, const std::string& mount) = nullptr;
    // The length of the open file, without its header.
    int32_t (*length)(uint32_t ch) = nullptr;
    // One I/O call (operation op, the registers as QDOS passed them); the result in D0.
    void (*io)(uint32_t ch, int op, int kind) = nullptr;
    // Releases what the open acquired.
    void (*close)(uint32_t ch) = nullptr;
    // Makes the medium of drive (0..7) of device dev anew, named name; its good and total
    // sectors come back. Null: the drive cannot be formatted ("not implemented").
    int (*format)(int dev, int drive, std::string_view name, uint32_t* good, uint32_t* total) = nullptr;
};
// A back end for the kinds that backend.serves says; a later one with the same serves
// replaces an earlier one.
void add_directory_backend(const DirectoryBackend& backend);
// Hangs the directory driver's entry points and its ROM initialisation on the machine.
void register_directory_devices();

// Registers every configured directory device with QDOS (called once by InitROM).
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
