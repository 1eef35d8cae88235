// QL-format medium images: a host file (or block device) holding a QL floppy ("QL5A" double
// density, "QL5B" high density) or a "QLWA" hard disk. This layer opens the image, recognises
// the format, keeps header and allocation map in locked cache entries, turns logical sectors
// into byte offsets and follows a file's blocks or groups through the map.
//
// Images come from anywhere, so nothing read from one is trusted: the header geometry is
// checked when the medium is opened, every link of a group chain is checked against the number
// of groups and every chain walk stops after that many steps, and no sector outside the
// medium's own total is ever read or written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/channel_block.h"

constexpr int kSectorSize = 512;

// A microdrive cartridge is read through a floppy-style view of its map (media/mdv_image.h).
enum DISK_TYPE : int { floppyDD = 0, floppyHD = 1, qlwa = 2, microdrive = 3 };

struct MdvLayout;

// Internal codes of the last failed sector operation besides the QDOS ones.
constexpr int kErrNoMedium = -9810;    // no medium loaded
constexpr int kErrNotMapped = -9811;   // block not present in the map

struct sectorInfo {
    uint32_t time = 0;     // use stamp (value of counter)
    int logSector = -1;    // logical sector held
    FileNum fileNum;       // file the sector was fetched for
    uint8_t free = 1;      // entry holds nothing
    uint8_t changed = 0;   // entry differs from the medium
    uint8_t locked = 0;    // header and map sectors: never replaced
    uint8_t dir = 0;       // holds directory entries: written after the map that they claim
};

struct FLP_FCB {
    uint8_t* qdh = nullptr;          // medium header: the start of buffer
    std::vector<sectorInfo> si;      // one per cache entry
    std::vector<uint8_t> buffer;     // bufcount x 512 bytes
    uint32_t bufcount = 0;
    int refNum = -1;                 // host descriptor of the image
    uint32_t counter = 0;
    int file_count = 0;
    long lastclose = -1;
    int isdev = 0;
    uint64_t hostDev = 0, hostIno = 0;  // which host file or device the image is
    uint8_t diskDirLength[4] = {};   // the root directory's length as last written to the medium
    std::vector<uint8_t> onDisk;     // the header and map sectors as the medium holds them
    bool userChanged = false;        // something was changed since the medium was loaded: until
                                     // then nothing is written, whatever a check mended
    bool repairPending = false;      // the check mended the free space in memory only
    int readonly = 0;
    uint8_t* lastSector = nullptr;
    uint32_t fatSectors = 0;         // header and map sectors: a header word, so up to 0xFFFF
    uint8_t isValid = 0;
    DISK_TYPE DiskType = floppyDD;
    std::unique_ptr<MdvLayout> mdv;  // a cartridge: where its sectors' records are

    FLP_FCB() = default;
    FLP_FCB(const FLP_FCB&) = delete;
    FLP_FCB& operator=(const FLP_FCB&) = delete;
    ~FLP_FCB();  // closes the descriptor (and with it the lock); does not flush
};

struct CurrentMedium {
    FLP_FCB* fcb = nullptr;  // the medium the current operation works on
    int error = 0;           // code of the last failed sector operation
};

// The medium in use. A global because the sector routines under every image operation,
// called from the drivers' entries with no context, read and write through it.
extern CurrentMedium current_medium;

// Opens and loads the image at `path`: read-write with a lock of the open file description on
// its first 1024 bytes (the image's mode is never changed), read-only when writing is refused.
// `drive` (such as "mdv2") names the drive in messages about the image.
// With `check` a writable medium is checked against its directories (CheckMedium) and mended;
// without, header and map are taken as they are. Returns the medium (not yet current) or null
// after reporting why.
FLP_FCB* QFOpenImage(const std::string& path, bool check = true, const char* drive = nullptr);
// Flushes and releases a medium opened by QFOpenImage (null is ignored).
void QFCloseImage(FLP_FCB* f);

// Geometry read from the current medium's header.
int sectors_per_block();     // floppies: sectors per block; QLWA: sectors per group
int total_sectors();         // sectors the medium owns (QLWA: groups x sectors per group)
int free_sectors();          // of them free (QLWA: free groups x sectors per group)
int total_blocks();          // map entries (floppies) or groups (QLWA)
uint32_t root_flen();        // root directory length including its first entry
// The 10-character medium name: floppies 0x04; QLWA the first 10 characters of the name at
// 0x06 (length word at 0x04), padded with spaces.
std::string medium_name();
// The medium's name as its header holds it, without padding: floppies the 10 characters at
// 0x04 less trailing spaces; QLWA up to 20 characters at 0x06 (length word at 0x04).
std::string medium_label();

// Byte offset of logical sector n in the image, or -1 when n is outside the medium.
long long sector_offset(int n);
// One logical sector between the image and memory: 0, -1 on a host failure, kErrNoMedium,
// or QERR_FM for a sector outside the medium.
int LoadLogSector(int n, uint8_t* into);
int WriteLogSector(int n, const uint8_t* from);

// The cache. The returned buffer is valid until the next cache request; null with current_medium.error set.
uint8_t* GetSector(int n, const FileNum& file, int entry);
void PutSector(const uint8_t* sector);
// Sector n (0-based, counting the file's 64-byte header copy) of file.file.
uint8_t* GetFileSector(const FileNum& file, int entry, int n);
// QLWA: the group map link of group g, or -1 when g or its link lies outside the medium.
int group_link(int g);
// QLWA: number of groups in the chain starting at g; -1 when it loops or leaves the medium.
int chain_length(int g);

// Header and map: map sectors 1 onwards, then the header, the order of a release (a chain put
// back on the free chain is linked in before the header names it). Only sectors that differ
// from what the medium holds are written, and nothing before the first change the user made.
int WriteBlock0();
// Everything changed, in the order that keeps the medium sound if the writing stops at any
// sector: file data, then the header (the free chain loses the groups taken), then the map
// (the chains that took them), then the directories (the lengths and entries that claim
// them), then the header again when it changed since. Nothing is written before the first
// change the user made, and no sector that is as the medium holds it.
int FlushSectors();
// Writes the cache entry holding `sector` now (a directory sector whose entry a deletion
// clears goes out before the groups it held are freed); 0 or the write's error.
int WriteCachedSector(const uint8_t* sector);
// Marks the cache entry holding `sector` as a directory sector.
void MarkDirSector(const uint8_t* sector);

// A new block (floppies) or group (QLWA, appended to the file's chain) for file.file; its
// first sector through the cache, or null with current_medium.error = QERR_DF (or QERR_FM on a damaged map).
uint8_t* GetFreeBlock(const FileNum& file, int entry, int block);
// Releases the file's blocks beyond its first `keep_sectors` 512-byte sectors.
int KillFileTail(const FileNum& file, int entry, int keep_sectors);
// QLWA: takes the head of the free chain for a new file (its own one-group chain); the group,
// or -1 with current_medium.error = QERR_DF (none free) or QERR_FM (damaged chain).
int TakeFreeGroup();
// QLWA: puts the whole chain from `first` in front of the free chain; 0 or QERR_FM.
int ReleaseChain(int first);
