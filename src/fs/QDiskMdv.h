// Microdrive cartridge images: the records of a cartridge dump (one per sector, in the order
// the tape passes the head) seen as a medium of the floppy kind. The cartridge's own sector
// map (a file number and a block number for each sector) becomes a floppy map of one sector
// a block, held in two header sectors in front of the cartridge's: logical sector 2 + s is
// the cartridge's sector s. Every read checks the record it comes from; every write
// rebuilds the record's block header and checksums, and a write of the header sectors goes
// out as the cartridge's map sector.
//
// A record, 686 bytes:
//   0   sector header: 10 zero bytes, 2 bytes 0xFF, 0xFF, the sector number, the medium
//       name (10 characters), a random word, the checksum of bytes 12..25
//   28  block header: 10 zero bytes, 2 bytes 0xFF, file number, block number, the checksum
//       of bytes 40..41
//   44  data preamble: 6 zero bytes, 2 bytes 0xFF
//   52  512 data bytes, 564 their checksum
//   566 120 bytes of padding
// A checksum is the 16-bit sum of the bytes it covers plus 0x0F0F, low byte first.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct FLP_FCB;

constexpr int kMdvRecordLen = 686;
constexpr int kMdvMaxRecords = 255;
constexpr int kMdvSectorNumbers = 256;  // entries in the cartridge's map
constexpr int kMdvHeaderSectors = 2;    // the floppy-style header and map in front
// File numbers a new file may take: 0x80 in a block header marks the map sector.
constexpr int kMdvMaxFiles = 0x80;
constexpr int kMdvMaxBlocks = 0x100;

// Map codes of the cartridge: a file number below 0xF8 (0 the directory), or one of these.
constexpr uint8_t kMdvMapSelf = 0xF8;   // the map sector itself
constexpr uint8_t kMdvMapFree = 0xFD;   // a free sector
constexpr uint8_t kMdvMapBlockFile = 0x80;  // block header file number of the map sector

struct MdvLayout {
    std::array<int16_t, kMdvSectorNumbers> record{};  // record of each sector number, -1 none
    std::array<uint8_t, 512> map{};                    // the map as last read or written
    int mapRecord = -1;                                // record holding the map
    int records = 0;
};

// The 16-bit checksum of n bytes as the cartridge stores it (not yet split into bytes).
uint16_t mdv_checksum(const uint8_t* p, int n);

// Recognises the open image as a cartridge and loads it: on success f->mdv is set and
// `head` holds the kMdvHeaderSectors x 512 bytes of the floppy-style header and map.
// False when the image is not a sound cartridge (any record out of shape, a checksum of
// the map or directory wrong, a map entry that names a sector the cartridge does not have,
// two sectors for one block, a block header that disagrees with the map).
bool MdvLoad(FLP_FCB* f, std::vector<uint8_t>& head);

// Logical sector n of the cartridge medium between the image and memory: 0, -1 on a host
// failure, QERR_FM when the sector does not exist or its record is damaged (a data checksum
// that does not match the data of a sector that a file owns).
int MdvReadSector(FLP_FCB* f, int n, uint8_t* into);
int MdvWriteSector(FLP_FCB* f, int n, const uint8_t* from);
