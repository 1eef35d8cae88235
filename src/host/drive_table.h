// The directory-device table: which QDOS directory devices exist (MDV, FLP, WIN, RAM, ...)
// and where each of their eight drives lives on the host.
//
// The table is filled before the machine is built: the built-in MDV entry, then the DEVICE
// lines of the configuration file, read here too. The file systems read it to serve the drives.
#pragma once

#include <cstdint>
#include <cstdio>

struct HF_FCB;   // host control block of an open channel
struct FLP_FCB;  // state of an open QL-format medium image

constexpr int kMaxDevices = 16;
constexpr int kDrives = 8;

// Drive kinds (Where).
enum : uint8_t {
    kDriveHostDir = 0,     // host directory, names matched exactly
    kDriveQLImage = 1,     // QL-format medium image ("native", "qdos-fs")
    kDriveQdosLike = 2,    // host directory, names matched like QDOS does ("qdos-like")
    kDriveIdeEmu = 4,      // "ide-emu"
    kDriveCdEmu = 8,       // "cd-emu"
};

struct EMUDEV_t {
    char* qname;                  // device name without drive digit, owned; null = free entry
    uint8_t Where[kDrives];       // kind of each drive
    uint8_t Present[kDrives];     // the drive is defined
    int16_t OpenFiles[kDrives];   // channels open on the drive
    uint32_t FileList[kDrives];   // newest open channel of the drive (emulated address), 0 none
    HF_FCB* fcbList[kDrives];     // host control blocks of the drive's host-directory channels
    char* mountPoints[kDrives];   // host path of each drive, owned; a directory ends in "/"
    uint8_t clean[kDrives];       // wipe the drive's directory at exit (the RAM device)
    FLP_FCB* flpp[kDrives];       // open medium image, null while closed
    uint32_t ref;                 // the device's driver linkage block, 0 until registered
};

// The directory devices, in the order they are linked into QDOS; a free entry has no name.
struct DriveTable {
    EMUDEV_t devices[kMaxDevices] = {};

    EMUDEV_t& operator[](int i) { return devices[i]; }
    EMUDEV_t* begin() { return devices; }
    EMUDEV_t* end() { return devices + kMaxDevices; }
    const EMUDEV_t* begin() const { return devices; }
    const EMUDEV_t* end() const { return devices + kMaxDevices; }
};

// The machine's one drive table. A global because the directory-device opens, reached from
// QDOS through private opcodes, find their drives in it.
extern DriveTable drives;

// Empties the table and puts back the built-in MDV device (drive 1 "/ql/qldata/", drive 2
// "/ql/qlsoft/").
void init_qdevs();

// DEVICE=NAMEn,path[,flags]
int ParseDevs(void* field, const char* value, int limit);
void CheckDev(EMUDEV_t* table, const char* name, const char* path, const char* flags);
// The table as DEVICE lines of a configuration file, for --dump-config.
void dump_devices(FILE* out);
