// A blank microdrive cartridge. Every record gets the three preambles, the sector header with
// the new name, a block header and 512 data bytes with their checksums, and the padding the
// QL's own cartridges carry. The map (block header file 0x80) holds one 2-byte entry for
// each of the 256 sector numbers: 0xF8 for itself, file 0 block 0 for the directory and 0xFD
// (free) for the rest, sectors the cartridge has not got among them, as on the QL's own
// cartridges; the map sector holds nothing beyond those 512 bytes.
#include "media/mdv_format.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "cpu/bus.h"
#include "media/mdv_image.h"

namespace {

constexpr int kData = 52;
constexpr uint8_t kPadding = 0x5A;

void put_sum(uint8_t* p, int n, uint8_t* sum)
{
    const uint16_t s = mdv_checksum(p, n);
    sum[0] = static_cast<uint8_t>(s);
    sum[1] = static_cast<uint8_t>(s >> 8);
}

// One record: sector `sector` holding block `block` of file `file` and the data `data`.
void make_record(uint8_t* p, uint8_t sector, const uint8_t* name, uint16_t random, uint8_t file, uint8_t block,
                 const uint8_t* data)
{
    std::memset(p, 0, kMdvRecordLen);
    p[10] = p[11] = p[12] = 0xFF;
    p[13] = sector;
    std::memcpy(p + 14, name, 10);
    p[24] = static_cast<uint8_t>(random >> 8);
    p[25] = static_cast<uint8_t>(random);
    put_sum(p + 12, 14, p + 26);
    p[38] = p[39] = 0xFF;
    p[40] = file;
    p[41] = block;
    put_sum(p + 40, 2, p + 42);
    p[50] = p[51] = 0xFF;
    std::memcpy(p + kData, data, 512);
    put_sum(p + kData, 512, p + 564);
    std::memset(p + 566, kPadding, kMdvRecordLen - 566);
}

}  // namespace

std::vector<uint8_t> make_blank_cartridge(const std::vector<uint8_t>& sectors, std::string_view name, uint16_t random)
{
    if (sectors.size() < 2 || sectors.size() > static_cast<size_t>(kMdvMaxRecords)) return {};
    std::bitset<kMdvSectorNumbers> there;
    for (const uint8_t s : sectors) {
        if (there[s]) return {};
        there[s] = true;
    }
    std::vector<uint8_t> sorted = sectors;
    std::sort(sorted.begin(), sorted.end());
    const uint8_t map_sector = sorted[0], dir_sector = sorted[1];

    uint8_t label[10];
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, name.data(), std::min<size_t>(name.size(), sizeof label));

    uint8_t map[512];
    for (int s = 0; s < kMdvSectorNumbers; ++s) map[2 * s] = kMdvMapFree, map[2 * s + 1] = 0;
    map[2 * map_sector] = kMdvMapSelf;
    map[2 * dir_sector] = 0;
    uint8_t dir[512] = {};
    store_be32(dir, 64);  // the directory's own entry: its length
    const uint8_t empty[512] = {};

    std::vector<uint8_t> img(sectors.size() * kMdvRecordLen);
    for (size_t r = 0; r < sectors.size(); ++r) {
        uint8_t* p = img.data() + r * kMdvRecordLen;
        const uint8_t s = sectors[r];
        if (s == map_sector) make_record(p, s, label, random, kMdvMapBlockFile, 0, map);
        else if (s == dir_sector) make_record(p, s, label, random, 0, 0, dir);
        else make_record(p, s, label, random, kMdvMapFree, 0, empty);
    }
    return img;
}
