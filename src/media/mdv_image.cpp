// Microdrive cartridge images: recognition, the floppy-style view of the cartridge's map,
// and sectors read from and written to their records.
#include "media/mdv_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>

#include "host/log.h"
#include "cpu/bus.h"
#include "media/medium.h"
#include "host/full_io.h"
#include "qdos/errors.h"

namespace {

// Offsets inside a record (the preambles before the sector header's flag, the block header
// and the data are not read).
constexpr int kSecFlag = 12;     // 0xFF: a sector header follows
constexpr int kSecNumber = 13;
constexpr int kSecName = 14;
constexpr int kSecSum = 26;      // covers 12..25
constexpr int kBlkFile = 40;
constexpr int kBlkBlock = 41;
constexpr int kBlkSum = 42;      // covers 40..41
constexpr int kData = 52;
constexpr int kDataSum = 564;    // covers the 512 data bytes

// The floppy-style header in front of the cartridge (the fields the floppy code reads).
constexpr int kHdName = 0x04;
constexpr int kHdFree = 0x14;
constexpr int kHdTotal = 0x18;
constexpr int kHdPerBlock = 0x20;
constexpr int kHdDirSectors = 0x22;
constexpr int kHdDirBytes = 0x24;
constexpr int kHdMap = 0x60;

// The reserved mark of the floppy-style map: a file number no file has, and the logical
// sector as block number so that no two reserved entries are equal.
constexpr uint32_t kReserved = 0xF80000;

bool sum_ok(const uint8_t* p, int n, const uint8_t* sum)
{
    return mdv_checksum(p, n) == static_cast<uint16_t>(sum[0] | sum[1] << 8);
}

void put_sum(const uint8_t* p, int n, uint8_t* sum)
{
    const uint16_t s = mdv_checksum(p, n);
    sum[0] = static_cast<uint8_t>(s);
    sum[1] = static_cast<uint8_t>(s >> 8);
}

// What a record holds, judged as the drive judges what it reads: by the flag byte that starts
// a sector header and by the checksums, when the dump's tool stored them. Preambles are the
// tape's, not data; dumps differ in them and nothing is taken from them.
struct Reading {
    bool checksums;

    // The sector header read: its flag, and its checksum. A dump without checksums still
    // has the preamble's last two bytes before the flag; a blank record has not.
    bool sector(const uint8_t* p) const
    {
        if (p[kSecFlag] != 0xFF || p[kSecNumber] >= kMdvMaxRecords) return false;
        return checksums ? sum_ok(p + kSecFlag, 14, p + kSecSum) : p[kSecFlag - 2] == 0xFF && p[kSecFlag - 1] == 0xFF;
    }
    bool block(const uint8_t* p) const { return !checksums || sum_ok(p + kBlkFile, 2, p + kBlkSum); }
    bool data(const uint8_t* p) const { return !checksums || sum_ok(p + kData, kSectorSize, p + kDataSum); }
    // The record reads as block `block` of file `file`.
    bool holds(const uint8_t* p, uint8_t file, uint8_t block) const
    {
        return sector(p) && p[kBlkFile] == file && p[kBlkBlock] == block && this->block(p) && data(p);
    }
    // The record is the map: block 0 of file 0x80 (or 0xF8, as some tools tag it), in a
    // sector the map itself marks as the map's.
    bool map(const uint8_t* p) const
    {
        return sector(p) && (p[kBlkFile] == kMdvMapBlockFile || p[kBlkFile] == kMdvMapSelf) && p[kBlkBlock] == 0
               && this->block(p) && data(p) && p[kData + 2 * p[kSecNumber]] == kMdvMapSelf;
    }
};

off_t record_offset(int r) { return static_cast<off_t>(r) * kMdvRecordLen; }

uint32_t map_entry(const uint8_t* head, int n)
{
    const uint8_t* m = head + kHdMap + 3 * n;
    return static_cast<uint32_t>(m[0]) << 16 | static_cast<uint32_t>(m[1]) << 8 | m[2];
}

void set_map_entry(uint8_t* head, int n, uint32_t v)
{
    uint8_t* m = head + kHdMap + 3 * n;
    m[0] = static_cast<uint8_t>(v >> 16);
    m[1] = static_cast<uint8_t>(v >> 8);
    m[2] = static_cast<uint8_t>(v);
}

bool entry_free(uint32_t v) { return (v >> 16) == kMdvMapFree; }
// A file's or the directory's block: the file number fits the cartridge's byte.
bool entry_owned(uint32_t v) { return (v >> 12) < kMdvMapSelf; }

uint32_t dir_length(const uint8_t* head)
{
    return load_be16(head + kHdDirSectors) * static_cast<uint32_t>(kSectorSize) + load_be16(head + kHdDirBytes);
}

// Where the cartridge's sector s is in the floppy-style view.
int logical(int s) { return kMdvHeaderSectors + s; }

}  // namespace

uint16_t mdv_checksum(const uint8_t* p, int n)
{
    uint32_t s = 0x0F0F;
    for (int i = 0; i < n; ++i) s += p[i];
    return static_cast<uint16_t>(s);
}

namespace {

// A medium is loaded again after every idle spell: the user is told once for each dump.
void use_read_only(FLP_FCB* f, const std::string& label, const std::string& path, const char* why)
{
    f->readonly = 1;
    static LogOnce told;
    if (!told.first(path)) return;
    log_message(kWarning, "%s: %s: used read only", label.c_str(), why);
}

}  // namespace

MdvLoadResult MdvLoad(FLP_FCB* f, std::vector<uint8_t>& head, const std::string& label, const std::string& path)
{
    struct stat st {};
    if (::fstat(f->refNum, &st) != 0 || st.st_size < kMdvRecordLen
        || st.st_size / kMdvRecordLen > kMdvMaxDumpRecords)
        return MdvLoadResult::notRecords;
    // A tail shorter than a record is no sector; it is left as it is.
    const int records = static_cast<int>(st.st_size / kMdvRecordLen);
    std::vector<uint8_t> img(static_cast<size_t>(records) * kMdvRecordLen);
    if (!read_fully_at(f->refNum, img.data(), img.size(), 0)) return MdvLoadResult::notRecords;
    auto rec = [&](int r) { return img.data() + record_offset(r); };

    // The tool stored checksums if any sector header carries a right one; one that stored
    // none at all (every field zero or stale) is read for its data alone.
    Reading rd{true};
    bool any_header = false, any_sum = false;
    for (int r = 0; r < records; ++r) {
        const uint8_t* p = rec(r);
        any_header |= p[kSecFlag] == 0xFF && p[kSecFlag - 2] == 0xFF && p[kSecFlag - 1] == 0xFF;
        any_sum |= p[kSecFlag] == 0xFF && sum_ok(p + kSecFlag, 14, p + kSecSum);
    }
    if (!any_header && !any_sum) return MdvLoadResult::notRecords;
    rd.checksums = any_sum;

    auto lay = std::make_unique<MdvLayout>();
    lay->record.fill(-1);
    lay->records = records;
    lay->checksums = rd.checksums;
    for (int r = 0; r < records && lay->mapRecord < 0; ++r)
        if (rd.map(rec(r))) lay->mapRecord = r;
    if (lay->mapRecord < 0) {
        log_message(kError, "%s: no readable sector map in %d records", label.c_str(), records);
        return MdvLoadResult::refused;
    }
    const uint8_t* mp = rec(lay->mapRecord);
    std::memcpy(lay->map.data(), mp + kData, kSectorSize);
    const int map_sector = mp[kSecNumber];

    // Each sector's record: of the copies that read, the first that reads as what the map
    // says the sector holds (the map's own record for the map).
    const char* unsafe = nullptr;
    for (int s = 0; s < kMdvMaxRecords; ++s) {
        const uint8_t fileno = lay->map[2u * s], block = lay->map[2u * s + 1];
        int first = -1, good = -1, copies = 0;
        for (int r = 0; r < records; ++r) {
            const uint8_t* p = rec(r);
            if (!rd.sector(p) || p[kSecNumber] != s) continue;
            ++copies;
            if (first < 0) first = r;
            if (good >= 0) continue;
            if (s == map_sector ? r == lay->mapRecord : fileno < kMdvMapSelf ? rd.holds(p, fileno, block) : true)
                good = r;
        }
        if (first < 0) continue;
        lay->record[static_cast<size_t>(s)] = static_cast<int16_t>(good >= 0 ? good : first);
        ++lay->sectors;
        // A sector that may be written, recorded twice: the next reading could take the copy
        // not written.
        if (copies > 1 && (fileno < kMdvMapSelf || fileno == kMdvMapFree || s == map_sector))
            unsafe = "a sector recorded twice";
    }

    head.assign(static_cast<size_t>(kMdvHeaderSectors) * kSectorSize, 0);
    uint8_t* h = head.data();
    std::memcpy(h, "QL5A", 4);
    std::memcpy(h + kHdName, mp + kSecName, 10);
    const int total = kMdvHeaderSectors + kMdvSectorNumbers;
    store_be16(h + kHdTotal, total);
    store_be16(h + kHdPerBlock, 1);
    for (int n = 0; n < kMdvHeaderSectors; ++n) set_map_entry(h, n, kReserved | static_cast<uint32_t>(n));

    // The floppy-style map. A block the map names twice is the first sector that reads as
    // it; the other is kept from every file. Entry 255 names no sector (tools keep other
    // things there).
    std::vector<int16_t> chosen(0x10000, -1);  // the sector taken for each file and block
    for (int pass = 0; pass < 2; ++pass) {
        for (int s = 0; s < kMdvMaxRecords; ++s) {
            const uint8_t fileno = lay->map[2u * s], block = lay->map[2u * s + 1];
            const int r = lay->record[static_cast<size_t>(s)];
            if (s == map_sector || fileno >= kMdvMapSelf) continue;
            int16_t& c = chosen[static_cast<size_t>(fileno) << 8 | block];
            // First the sectors that read as the block; then, for a block none of whose
            // sectors reads, the first that names it (its reads give the error).
            if (c < 0 && (pass == 1 || (r >= 0 && rd.holds(rec(r), fileno, block)))) c = static_cast<int16_t>(s);
        }
    }
    std::bitset<0x10000> seen;
    int free_count = 0, dir_sector = -1;
    for (int s = 0; s < kMdvSectorNumbers; ++s) {
        const uint8_t fileno = lay->map[2u * s], block = lay->map[2u * s + 1];
        const int r = lay->record[static_cast<size_t>(s)];
        const int n = logical(s);
        const uint32_t reserved = kReserved | static_cast<uint32_t>(n);
        if (s == map_sector || (r < 0 && fileno >= kMdvMapSelf)) {
            set_map_entry(h, n, reserved);
            continue;
        }
        if (fileno >= kMdvMapSelf) {
            // A free sector, or one the map keeps from use (bad, or the tool's own).
            const bool free_sector = fileno == kMdvMapFree;
            set_map_entry(h, n, free_sector ? static_cast<uint32_t>(kMdvMapFree) << 16 : reserved);
            free_count += free_sector;
            continue;
        }
        const unsigned key = static_cast<unsigned>(fileno) << 8 | block;
        if (s == kMdvSectorNumbers - 1 || chosen[key] != s) {
            set_map_entry(h, n, reserved);
            if (s != kMdvSectorNumbers - 1) unsafe = "a block the map names twice";
            continue;
        }
        seen[key] = true;
        // A block whose sector has no record that reads stays the file's: reading it gives
        // the error.
        if (fileno == 0 && block == 0 && r >= 0 && rd.holds(rec(r), 0, 0)) dir_sector = s;
        set_map_entry(h, n, static_cast<uint32_t>(fileno) << 12 | block);
    }
    if (dir_sector < 0) {
        log_message(kError, "%s: no readable directory in %d records", label.c_str(), records);
        return MdvLoadResult::refused;
    }
    // The directory's first entry holds its length: whole entries, as many as the map's
    // blocks of the directory can hold. A length beyond them, or blocks of it that do not
    // read, leave the directory as it is on the cartridge: it is not written.
    const uint32_t stored = load_be32(rec(lay->record[static_cast<size_t>(dir_sector)]) + kData);
    uint32_t blocks = 0;
    while (blocks < kMdvMaxBlocks && seen[blocks]) ++blocks;
    uint32_t len = std::clamp<uint32_t>(stored / 64 * 64, 64, blocks * kSectorSize);
    if (len != stored) unsafe = "a directory length its blocks do not hold";
    for (uint32_t b = 0; b * kSectorSize < len; ++b) {
        int s = 0;
        while (s < kMdvMaxRecords && map_entry(h, logical(s)) != b) ++s;
        const int r = lay->record[static_cast<size_t>(s)];
        if (r < 0 || !rd.holds(rec(r), 0, static_cast<uint8_t>(b))) unsafe = "a block of the directory that does not read";
    }
    store_be16(h + kHdDirSectors, (len - 64) / kSectorSize);
    store_be16(h + kHdDirBytes, (len - 64) % kSectorSize + 64);
    store_be16(h + kHdFree, static_cast<uint32_t>(free_count));
    f->mdv = std::move(lay);
    if (unsafe) use_read_only(f, label, path, unsafe);
    return MdvLoadResult::loaded;
}

int MdvReadSector(FLP_FCB* f, int n, uint8_t* into)
{
    const MdvLayout* lay = f->mdv.get();
    if (n < 0 || n >= kMdvHeaderSectors + kMdvSectorNumbers) return QERR_FM;
    if (n < kMdvHeaderSectors) {
        std::memcpy(into, f->qdh + n * kSectorSize, kSectorSize);
        return 0;
    }
    const int s = n - kMdvHeaderSectors;
    const int r = lay->record[static_cast<size_t>(s)];
    if (r < 0) return QERR_FM;
    uint8_t p[kMdvRecordLen];
    if (!read_fully_at(f->refNum, p, sizeof p, record_offset(r))) return QERR_FM;
    const Reading rd{lay->checksums};
    if (!rd.sector(p) || p[kSecNumber] != s) return QERR_FM;
    // A block of a file that does not read as that block is an error, never data; the old
    // contents of a free sector are of no use to anyone, and a free sector is taken whatever
    // they are.
    const uint32_t v = map_entry(f->qdh, n);
    if (!entry_free(v) && !rd.holds(p, static_cast<uint8_t>(v >> 12), static_cast<uint8_t>(v))) return QERR_FM;
    std::memcpy(into, p + kData, kSectorSize);
    return 0;
}

namespace {

// The map sector as the floppy-style map now has it. Entries the view keeps as reserved
// (the map itself, bad sectors, sectors the cartridge has not got) keep their own codes,
// and so does a free entry that stays free.
int write_map_record(FLP_FCB* f)
{
    MdvLayout* lay = f->mdv.get();
    std::array<uint8_t, 512> map = lay->map;
    for (int s = 0; s < kMdvSectorNumbers; ++s) {
        if (lay->record[static_cast<size_t>(s)] < 0) continue;
        const uint32_t v = map_entry(f->qdh, logical(s));
        uint8_t* m = map.data() + 2 * s;
        if (entry_free(v)) {
            if (m[0] != kMdvMapFree) m[0] = kMdvMapFree, m[1] = 0;
        } else if (entry_owned(v)) {
            m[0] = static_cast<uint8_t>(v >> 12);
            m[1] = static_cast<uint8_t>(v);
        }
    }
    if (map == lay->map) return 0;  // the header changed, not the cartridge's map
    uint8_t p[kMdvRecordLen];
    const off_t at = record_offset(lay->mapRecord);
    if (!read_fully_at(f->refNum, p, sizeof p, at)) return -1;
    std::memcpy(p + kData, map.data(), kSectorSize);
    if (lay->checksums) put_sum(p + kData, kSectorSize, p + kDataSum);
    if (!write_fully_at(f->refNum, p, sizeof p, at)) return -1;
    lay->map = map;
    return 0;
}

// The directory's length as the header now has it, into the first entry of the directory's
// block 0, where the cartridge keeps it. The header goes out after the directory's entries,
// so a directory grown within its block 1 is the longer only once its new entry is there.
int write_dir_length(FLP_FCB* f)
{
    const MdvLayout* lay = f->mdv.get();
    for (int s = 0; s < kMdvMaxRecords; ++s) {
        if (map_entry(f->qdh, logical(s)) != 0) continue;  // file 0, block 0
        const int r = lay->record[static_cast<size_t>(s)];
        if (r < 0) return QERR_FM;
        uint8_t p[kMdvRecordLen];
        const off_t at = record_offset(r);
        if (!read_fully_at(f->refNum, p, sizeof p, at)) return -1;
        const uint32_t len = dir_length(f->qdh);
        if (load_be32(p + kData) == len) return 0;
        store_be32(p + kData, len);
        if (lay->checksums) put_sum(p + kData, kSectorSize, p + kDataSum);
        return write_fully_at(f->refNum, p, sizeof p, at) ? 0 : -1;
    }
    return QERR_FM;
}

}  // namespace

int MdvWriteSector(FLP_FCB* f, int n, const uint8_t* from)
{
    if (n < 0 || n >= kMdvHeaderSectors + kMdvSectorNumbers) return QERR_FM;
    if (n < kMdvHeaderSectors) {
        const int err = write_map_record(f);
        return err ? err : write_dir_length(f);
    }
    const MdvLayout* lay = f->mdv.get();
    const int s = n - kMdvHeaderSectors;
    const int r = lay->record[static_cast<size_t>(s)];
    const uint32_t v = map_entry(f->qdh, n);
    if (r < 0 || !(entry_owned(v) || entry_free(v))) return QERR_FM;
    uint8_t p[kMdvRecordLen];
    const off_t at = record_offset(r);
    const Reading rd{lay->checksums};
    if (!read_fully_at(f->refNum, p, sizeof p, at) || !rd.sector(p) || p[kSecNumber] != s) return QERR_FM;
    // The block header names the owner; a free sector keeps the last one it had, as the
    // QL leaves it. A dump without checksums is written without them, as its tool wrote it.
    if (entry_owned(v)) {
        p[kBlkFile] = static_cast<uint8_t>(v >> 12);
        p[kBlkBlock] = static_cast<uint8_t>(v);
        if (lay->checksums) put_sum(p + kBlkFile, 2, p + kBlkSum);
    }
    std::memcpy(p + kData, from, kSectorSize);
    // The cartridge keeps the directory's length in its first entry.
    if (v == 0) store_be32(p + kData, dir_length(f->qdh));
    if (lay->checksums) put_sum(p + kData, kSectorSize, p + kDataSum);
    return write_fully_at(f->refNum, p, sizeof p, at) ? 0 : -1;
}
