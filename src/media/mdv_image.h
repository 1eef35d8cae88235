// Microdrive cartridge images: the records of a cartridge dump (one per sector, in the order
// the tape passes the head) seen as a medium of the floppy kind. The cartridge's own sector
// map (a file number and a block number for each sector) becomes a floppy map of one sector
// a block, held in two header sectors in front of the cartridge's: logical sector 2 + s is
// the cartridge's sector s. Every read checks the record it comes from; every write
// rebuilds the record's block header and checksums, and a write of the header sectors goes
// out as the cartridge's map sector.
//
// Dumps come from many tools and many tapes, and are read as a QL drive reads the tape: the
// sector map decides which sector holds which block; a record out of shape or failing a
// checksum is a bad read of that sector (its block reads as "bad or changed medium"); of a
// sector recorded twice the copy that reads is taken; the dump may start at any sector; a
// dump that stores no checksums at all is read for its data (and written without them). Only
// a dump without a readable map or directory is refused.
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
#include <string>
#include <vector>

struct FLP_FCB;

constexpr int kMdvRecordLen = 686;
constexpr int kMdvMaxRecords = 255;       // sectors a cartridge can have (0 to 254)
constexpr int kMdvMaxDumpRecords = 1024;  // records a dump may hold, repeats included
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
    int records = 0;                                   // records in the dump
    int sectors = 0;                                   // different sectors among them
    bool checksums = true;                             // the dump's tool stored checksums
};

// The 16-bit checksum of n bytes as the cartridge stores it (not yet split into bytes).
uint16_t mdv_checksum(const uint8_t* p, int n);

// What MdvLoad made of the image.
enum class MdvLoadResult {
    loaded,     // a cartridge, f->mdv set and `head` filled
    notRecords, // no record of a cartridge in it: not a cartridge at all
    refused     // a cartridge without a readable map or directory (said why, naming `label`)
};

// Reads the open image as a cartridge dump: on success f->mdv is set and `head` holds the
// kMdvHeaderSectors x 512 bytes of the floppy-style header and map. A dump that could not be
// written back safely (a sector that may be written recorded twice, a block the map names
// twice, a directory the map does not wholly give) sets f->readonly, saying so once for the
// image at `path`. `label` names the drive and the file in messages ("mdv2: games.mdv").
MdvLoadResult MdvLoad(FLP_FCB* f, std::vector<uint8_t>& head, const std::string& label, const std::string& path);

// Logical sector n of the cartridge medium between the image and memory: 0, -1 on a host
// failure, QERR_FM when the sector does not exist or does not read (for a sector a file owns:
// a block header that is not the map's, a checksum that does not match).
int MdvReadSector(FLP_FCB* f, int n, uint8_t* into);
int MdvWriteSector(FLP_FCB* f, int n, const uint8_t* from);
