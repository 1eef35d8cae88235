// Making empty QL-format media. A floppy gets the QL's own interleave tables, its header and
// map in the first blocks (the map's pseudo file 0xF80), a directory of one block holding
// only its first entry and every other block free. A hard disk gets groups of 4 sectors (more
// when a word would not count them), the header and map in the first groups chained together,
// the root directory in the next group and every other group on the free chain.
#include "media/format.h"

#include <algorithm>
#include <cstring>

#include "cpu/bus.h"

namespace {

constexpr uint8_t kTableDD[36] = {0x00, 0x03, 0x06, 0x80, 0x83, 0x86, 0x01, 0x04, 0x07, 0x81, 0x84, 0x87,
                                  0x02, 0x05, 0x08, 0x82, 0x85, 0x88, 0x00, 0x06, 0x0C, 0x01, 0x07, 0x0D,
                                  0x02, 0x08, 0x0E, 0x03, 0x09, 0x0F, 0x04, 0x0A, 0x10, 0x05, 0x0B, 0x11};
constexpr uint8_t kTableHD[36] = {0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x80, 0x82, 0x84,
                                  0x86, 0x88, 0x8A, 0x8C, 0x8E, 0x90, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B,
                                  0x0D, 0x0F, 0x11, 0x81, 0x83, 0x85, 0x87, 0x89, 0x8B, 0x8D, 0x8F, 0x91};

void put_map(uint8_t* h, int block, uint32_t file, uint32_t n)
{
    const uint32_t v = file << 12 | n;
    h[0x60 + 3 * block] = static_cast<uint8_t>(v >> 16);
    h[0x61 + 3 * block] = static_cast<uint8_t>(v >> 8);
    h[0x62 + 3 * block] = static_cast<uint8_t>(v);
}

// The floppy's logical sector n at its physical place: the header's sector table, no skew.
size_t floppy_offset(const uint8_t* h, int n)
{
    const int spt = static_cast<int>(load_be16(h + 0x1A)), spc = static_cast<int>(load_be16(h + 0x1C));
    const uint8_t t = h[0x28 + n % spc];
    return static_cast<size_t>((t & 0x7F) + (n / spc) * spc + ((t & 0x80) ? spt : 0)) * 512;
}

std::vector<uint8_t> floppy(bool hd, const std::string& name)
{
    const int total = hd ? 2880 : 1440, spt = hd ? 18 : 9, spb = 3;
    const int blocks = total / spb;
    // The header and map sectors; a high-density medium keeps twice as many.
    const int map_sectors = (total * 3 / spb + 96) / 512 * (hd ? 2 : 1);
    const int map_blocks = (map_sectors + spb - 1) / spb;
    std::vector<uint8_t> logical(static_cast<size_t>(map_blocks) * spb * 512, 0);
    uint8_t* h = logical.data();
    std::memcpy(h, hd ? "QL5B" : "QL5A", 4);
    std::string n = name.substr(0, 10);
    n.resize(10, ' ');
    std::memcpy(h + 4, n.data(), 10);
    store_be16(h + 0x18, static_cast<uint32_t>(total));
    store_be16(h + 0x1A, static_cast<uint32_t>(spt));
    store_be16(h + 0x1C, static_cast<uint32_t>(2 * spt));
    store_be16(h + 0x20, static_cast<uint32_t>(spb));
    store_be16(h + 0x22, 0);
    store_be16(h + 0x24, 64);  // the directory: its first entry alone
    std::memcpy(h + 0x28, hd ? kTableHD : kTableDD, 36);
    for (int b = 0; b < blocks; ++b) h[0x60 + 3 * b] = 0xFD;
    for (int b = 0; b < map_blocks; ++b) put_map(h, b, 0xF80, static_cast<uint32_t>(b));
    put_map(h, map_blocks, 0, 0);
    store_be16(h + 0x14, static_cast<uint32_t>((blocks - map_blocks - 1) * spb));
    std::vector<uint8_t> img(static_cast<size_t>(total) * 512, 0);
    for (int s = 0; s < map_blocks * spb; ++s)
        std::memcpy(img.data() + floppy_offset(h, s), logical.data() + static_cast<size_t>(s) * 512, 512);
    return img;
}

std::vector<uint8_t> hard_disk(const std::string& name, uint32_t sectors)
{
    if (sectors < 64 || sectors > 65535u * 64) return {};
    uint32_t spg = 4;
    while (sectors / spg > 65535) spg *= 2;
    const uint32_t groups = sectors / spg;
    const uint32_t map_sectors = (0x40 + 2 * groups + 511) / 512;
    const uint32_t map_groups = (map_sectors + spg - 1) / spg;
    if (map_groups + 2 > groups) return {};
    std::vector<uint8_t> img(static_cast<size_t>(groups) * spg * 512, 0);
    uint8_t* h = img.data();
    std::memcpy(h, "QLWA", 4);
    const std::string n = name.substr(0, 20);
    store_be16(h + 0x04, static_cast<uint32_t>(n.size()));
    std::memset(h + 0x06, ' ', 20);
    std::memcpy(h + 0x06, n.data(), n.size());
    store_be16(h + 0x22, spg);
    store_be16(h + 0x2A, groups);
    store_be16(h + 0x2E, map_sectors);
    // The header and map groups form one chain, as on the QL's own hard disks.
    for (uint32_t g = 0; g + 1 < map_groups; ++g) store_be16(h + 0x40 + 2 * g, g + 1);
    const uint32_t root = map_groups;
    store_be16(h + 0x34, root);
    store_be32(h + 0x36, 64);
    const uint32_t first_free = root + 1;
    for (uint32_t g = first_free; g < groups; ++g) store_be16(h + 0x40 + 2 * g, g + 1 < groups ? g + 1 : 0);
    store_be16(h + 0x32, first_free);
    store_be16(h + 0x2C, groups - first_free);
    return img;
}

}  // namespace

std::vector<uint8_t> make_empty_medium(NewMedium kind, const std::string& name, uint32_t sectors)
{
    switch (kind) {
    case NewMedium::ql5a: return floppy(false, name);
    case NewMedium::ql5b: return floppy(true, name);
    case NewMedium::qlwa: return hard_disk(name, sectors);
    }
    return {};
}
