// Microdrive cartridge images: recognition, the floppy-style view of the cartridge's map,
// and sectors read from and written to their records.
#include "fs/QDiskMdv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/vm.h"
#include "fs/QDiskMedium.h"
#include "machine/full_io.h"
#include "machine/qdos_errors.h"

namespace {

// Offsets inside a record.
constexpr int kSecHeader = 0;    // 12 bytes of preamble, then 0xFF
constexpr int kSecNumber = 13;
constexpr int kSecName = 14;
constexpr int kSecSum = 26;      // covers 12..25
constexpr int kBlkHeader = 28;   // 12 bytes of preamble
constexpr int kBlkFile = 40;
constexpr int kBlkBlock = 41;
constexpr int kBlkSum = 42;      // covers 40..41
constexpr int kDataPre = 44;     // 6 zero bytes, 2 bytes 0xFF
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

bool preamble(const uint8_t* p, int zeros)
{
    for (int i = 0; i < zeros; ++i)
        if (p[i] != 0) return false;
    return p[zeros] == 0xFF && p[zeros + 1] == 0xFF;
}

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

// The record's sector header and block header are in shape (preambles, checksums).
bool headers_sound(const uint8_t* p)
{
    return preamble(p + kSecHeader, 10) && p[12] == 0xFF && sum_ok(p + 12, 14, p + kSecSum)
           && preamble(p + kBlkHeader, 10) && sum_ok(p + kBlkFile, 2, p + kBlkSum) && preamble(p + kDataPre, 6);
}

bool data_sound(const uint8_t* p) { return sum_ok(p + kData, kSectorSize, p + kDataSum); }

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

bool MdvLoad(FLP_FCB* f, std::vector<uint8_t>& head)
{
    struct stat st {};
    if (::fstat(f->refNum, &st) != 0 || st.st_size <= 0 || st.st_size % kMdvRecordLen != 0
        || st.st_size / kMdvRecordLen > kMdvMaxRecords)
        return false;
    const int records = static_cast<int>(st.st_size / kMdvRecordLen);
    std::vector<uint8_t> img(static_cast<size_t>(st.st_size));
    if (!read_fully_at(f->refNum, img.data(), img.size(), 0)) return false;

    auto lay = std::make_unique<MdvLayout>();
    lay->record.fill(-1);
    lay->records = records;
    const uint8_t* name = img.data() + kSecName;
    for (int r = 0; r < records; ++r) {
        const uint8_t* p = img.data() + record_offset(r);
        // Every record in shape and of the one cartridge; each sector once.
        if (!headers_sound(p) || std::memcmp(p + kSecName, name, 10) != 0) return false;
        const int s = p[kSecNumber];
        if (lay->record[static_cast<size_t>(s)] >= 0) return false;
        lay->record[static_cast<size_t>(s)] = static_cast<int16_t>(r);
        if (p[kBlkFile] == kMdvMapBlockFile && p[kBlkBlock] == 0) {
            if (lay->mapRecord >= 0) return false;
            lay->mapRecord = r;
        }
    }
    if (lay->mapRecord < 0) return false;
    const uint8_t* mp = img.data() + record_offset(lay->mapRecord);
    if (!data_sound(mp)) return false;
    std::memcpy(lay->map.data(), mp + kData, kSectorSize);
    if (lay->map[2u * mp[kSecNumber]] != kMdvMapSelf) return false;

    head.assign(static_cast<size_t>(kMdvHeaderSectors) * kSectorSize, 0);
    uint8_t* h = head.data();
    std::memcpy(h, "QL5A", 4);
    std::memcpy(h + kHdName, name, 10);
    const int total = kMdvHeaderSectors + kMdvSectorNumbers;
    store_be16(h + kHdTotal, total);
    store_be16(h + kHdPerBlock, 1);
    for (int n = 0; n < kMdvHeaderSectors; ++n) set_map_entry(h, n, kReserved | static_cast<uint32_t>(n));

    std::bitset<0x10000> seen;
    int free_count = 0, dir_sector = -1;
    for (int s = 0; s < kMdvSectorNumbers; ++s) {
        const uint8_t fileno = lay->map[2u * s], block = lay->map[2u * s + 1];
        const int r = lay->record[static_cast<size_t>(s)];
        const int n = logical(s);
        if (fileno >= kMdvMapSelf) {
            // The map itself, a bad sector or a free one; a free entry for a sector the
            // cartridge has not got is not free.
            const bool free_sector = fileno == kMdvMapFree && r >= 0;
            set_map_entry(h, n, free_sector ? static_cast<uint32_t>(kMdvMapFree) << 16 : kReserved | static_cast<uint32_t>(n));
            free_count += free_sector;
            continue;
        }
        if (r < 0) return false;  // a block in a sector the cartridge has not got
        const uint8_t* p = img.data() + record_offset(r);
        if (p[kBlkFile] != fileno || p[kBlkBlock] != block) return false;
        const unsigned key = static_cast<unsigned>(fileno) << 8 | block;
        if (seen[key]) return false;
        seen[key] = true;
        if (fileno == 0 && !data_sound(p)) return false;  // the directory must read
        if (fileno == 0 && block == 0) dir_sector = s;
        set_map_entry(h, n, static_cast<uint32_t>(fileno) << 12 | block);
    }
    if (dir_sector < 0) return false;
    // The directory's first entry holds its length, and every block it needs is there.
    const uint32_t len = load_be32(img.data() + record_offset(lay->record[static_cast<size_t>(dir_sector)]) + kData);
    if (len < 64 || len % 64 != 0 || len > static_cast<uint32_t>(kMdvMaxBlocks) * kSectorSize) return false;
    for (uint32_t b = 0; b * kSectorSize < len; ++b)
        if (!seen[b]) return false;
    store_be16(h + kHdDirSectors, (len - 64) / kSectorSize);
    store_be16(h + kHdDirBytes, (len - 64) % kSectorSize + 64);
    store_be16(h + kHdFree, static_cast<uint32_t>(free_count));
    f->mdv = std::move(lay);
    return true;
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
    if (!headers_sound(p) || p[kSecNumber] != s) return QERR_FM;
    // A damaged block of a file is an error, never data; the old contents of a free sector
    // are of no use to anyone, and a free sector is taken whatever they are.
    if (!data_sound(p) && !entry_free(map_entry(f->qdh, n))) return QERR_FM;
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
    uint8_t p[kMdvRecordLen];
    const off_t at = record_offset(lay->mapRecord);
    if (!read_fully_at(f->refNum, p, sizeof p, at)) return -1;
    std::memcpy(p + kData, map.data(), kSectorSize);
    put_sum(p + kData, kSectorSize, p + kDataSum);
    if (!write_fully_at(f->refNum, p, sizeof p, at)) return -1;
    lay->map = map;
    return 0;
}

}  // namespace

int MdvWriteSector(FLP_FCB* f, int n, const uint8_t* from)
{
    if (n < 0 || n >= kMdvHeaderSectors + kMdvSectorNumbers) return QERR_FM;
    if (n < kMdvHeaderSectors) return write_map_record(f);
    const MdvLayout* lay = f->mdv.get();
    const int s = n - kMdvHeaderSectors;
    const int r = lay->record[static_cast<size_t>(s)];
    const uint32_t v = map_entry(f->qdh, n);
    if (r < 0 || !(entry_owned(v) || entry_free(v))) return QERR_FM;
    uint8_t p[kMdvRecordLen];
    const off_t at = record_offset(r);
    if (!read_fully_at(f->refNum, p, sizeof p, at) || !headers_sound(p) || p[kSecNumber] != s) return QERR_FM;
    // The block header names the owner; a free sector keeps the last one it had, as the
    // QL leaves it.
    if (entry_owned(v)) {
        p[kBlkFile] = static_cast<uint8_t>(v >> 12);
        p[kBlkBlock] = static_cast<uint8_t>(v);
        put_sum(p + kBlkFile, 2, p + kBlkSum);
    }
    std::memcpy(p + kData, from, kSectorSize);
    // The cartridge keeps the directory's length in its first entry.
    if (v == 0) store_be32(p + kData, dir_length(f->qdh));
    put_sum(p + kData, kSectorSize, p + kDataSum);
    return write_fully_at(f->refNum, p, sizeof p, at) ? 0 : -1;
}
