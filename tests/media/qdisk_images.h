// A small generator of QL-format medium images for the tests, built from the layout of the
// media: floppy header with its sector tables and 3-byte block map, or QLWA header with its
// group map. Sectors are laid out by logical number and scattered to their physical places
// only when the image is written out.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qdimg {

inline void put16(std::vector<uint8_t>& b, size_t o, unsigned v)
{
    b[o] = static_cast<uint8_t>(v >> 8);
    b[o + 1] = static_cast<uint8_t>(v);
}
inline void put32(std::vector<uint8_t>& b, size_t o, uint32_t v)
{
    put16(b, o, v >> 16);
    put16(b, o + 2, v & 0xFFFF);
}

// The interleave written by the QL's own double-density format: sectors 0,3,6 of side 0,
// then 0,3,6 of side 1, then 1,4,7 ...
inline const uint8_t kTableDD[18] = {0x00, 0x03, 0x06, 0x80, 0x83, 0x86, 0x01, 0x04, 0x07,
                                     0x81, 0x84, 0x87, 0x02, 0x05, 0x08, 0x82, 0x85, 0x88};

// Fill of a data sector: file number, sector index within the file and byte position, so a
// sector read from the wrong place shows at once.
inline uint8_t pattern(int file, int n, int i) { return static_cast<uint8_t>(file * 31 + n * 7 + i); }

struct Floppy {
    bool hd = false;
    int total = 1440, spt = 9, spc = 18, spb = 3, skew = 0;
    std::vector<uint8_t> logical;  // total x 512
    int map_sectors = 0;

    Floppy(bool high_density, int total_sectors, int per_block, int skew_per_cyl)
        : hd(high_density), total(total_sectors), spt(high_density ? 18 : 9), spc(high_density ? 36 : 18),
          spb(per_block), skew(skew_per_cyl), logical(static_cast<size_t>(total_sectors) * 512, 0)
    {
        auto& h = logical;
        std::memcpy(h.data(), hd ? "QL5B" : "QL5A", 4);
        std::memcpy(h.data() + 4, "TESTDISK  ", 10);
        put16(h, 0x18, static_cast<unsigned>(total));
        put16(h, 0x1A, static_cast<unsigned>(spt));
        put16(h, 0x1C, static_cast<unsigned>(spc));
        put16(h, 0x20, static_cast<unsigned>(spb));
        put16(h, 0x26, static_cast<unsigned>(skew));
        if (hd) {
            for (int i = 0; i < 36; ++i)  // even sectors side 0, then side 1, then odd ones
                h[0x28 + i] = static_cast<uint8_t>((i % 18) / 9 * 0x80 + (i % 9) * 2 + i / 18);
        } else {
            std::memcpy(h.data() + 0x28, kTableDD, 18);
        }
        const int blocks = total / spb;
        map_sectors = (total * 3 / spb + 96) / 512;
        for (int b = 0; b < blocks; ++b) h[0x60 + 3 * b] = 0xFD;
        // The header and map blocks belong to the pseudo file 0xF80.
        const int map_blocks = (map_sectors + spb - 1) / spb;
        for (int b = 0; b < map_blocks; ++b) set_map(b, 0xF80, b);
        set_dir_length(64);
        recount_free();
    }
    void set_map(int block, int file, int n)
    {
        const uint32_t v = static_cast<uint32_t>(file) << 12 | static_cast<uint32_t>(n);
        logical[0x60 + 3 * block] = static_cast<uint8_t>(v >> 16);
        logical[0x61 + 3 * block] = static_cast<uint8_t>(v >> 8);
        logical[0x62 + 3 * block] = static_cast<uint8_t>(v);
    }
    void set_dir_length(uint32_t len)
    {
        put16(logical, 0x22, len / 512);
        put16(logical, 0x24, len % 512);
    }
    void recount_free()
    {
        int free_blocks = 0;
        for (int b = 0; b < total / spb; ++b) free_blocks += logical[0x60 + 3 * b] == 0xFD;
        put16(logical, 0x14, static_cast<unsigned>(free_blocks * spb));
    }
    // File `file` gets blocks blocks[k] as its block k; its sectors are filled with pattern().
    void add_file(int file, const std::vector<int>& blocks)
    {
        for (size_t k = 0; k < blocks.size(); ++k) {
            set_map(blocks[k], file, static_cast<int>(k));
            for (int s = 0; s < spb; ++s) {
                const int n = static_cast<int>(k) * spb + s;
                uint8_t* p = &logical[static_cast<size_t>(blocks[k] * spb + s) * 512];
                for (int i = 0; i < 512; ++i) p[i] = pattern(file, n, i);
            }
        }
        recount_free();
    }
    // Physical sector of logical sector n, worked out as the drive steps through a
    // cylinder: cylinder c starts c x skew sectors further round each track.
    int physical(int n) const
    {
        const int c = n / spc;
        const uint8_t t = logical[0x28 + n % spc];
        return (c * skew + (t & 0x7F)) % spt + c * spc + ((t & 0x80) ? spt : 0);
    }
    std::vector<uint8_t> image() const
    {
        std::vector<uint8_t> out(logical.size(), 0);
        // In a last cylinder the medium does not have in full, some logical sectors have
        // no physical place.
        for (int n = 0; n < total; ++n)
            if (physical(n) < total) std::memcpy(&out[static_cast<size_t>(physical(n)) * 512], &logical[n * 512u], 512);
        return out;
    }
};

struct Winchester {
    int spg, groups, map_sectors;
    std::vector<uint8_t> img;  // groups x spg x 512, linear

    Winchester(int per_group, int group_count) : spg(per_group), groups(group_count)
    {
        map_sectors = (0x40 + 2 * groups + 511) / 512;
        img.assign(static_cast<size_t>(groups) * spg * 512, 0);
        std::memcpy(img.data(), "QLWA", 4);
        put16(img, 0x04, 14);
        std::memcpy(img.data() + 0x06, "HARDDISKVOLUME", 14);
        put16(img, 0x22, static_cast<unsigned>(spg));
        put16(img, 0x2A, static_cast<unsigned>(groups));
        put16(img, 0x2E, static_cast<unsigned>(map_sectors));
        used.assign(groups, false);
        for (int g = 0; g * spg < map_sectors; ++g) used[g] = true;
        used[0] = true;
        relink_free();
    }
    std::vector<bool> used;
    void link(int g, int next) { put16(img, 0x40 + 2 * g, static_cast<unsigned>(next)); }
    void relink_free()
    {
        int head = 0, count = 0;
        for (int g = groups - 1; g > 0; --g)
            if (!used[g]) {
                link(g, head);
                head = g;
                ++count;
            }
        put16(img, 0x32, static_cast<unsigned>(head));
        put16(img, 0x2C, static_cast<unsigned>(count));
    }
    // A chain through `chain`, each sector filled with pattern(chain[0], n, i).
    void add_chain(const std::vector<int>& chain)
    {
        for (size_t k = 0; k < chain.size(); ++k) {
            used[chain[k]] = true;
            link(chain[k], k + 1 < chain.size() ? chain[k + 1] : 0);
            for (int s = 0; s < spg; ++s) {
                const int n = static_cast<int>(k) * spg + s;
                uint8_t* p = &img[static_cast<size_t>(chain[k] * spg + s) * 512];
                for (int i = 0; i < 512; ++i) p[i] = pattern(chain[0], n, i);
            }
        }
        relink_free();
    }
    void set_root(int group, uint32_t len)
    {
        put16(img, 0x34, static_cast<unsigned>(group));
        put32(img, 0x36, len);
    }
};

// A 64-byte directory entry (QDOS file header): length including the 64 bytes, type, name,
// and on QLWA media the first group in the word at 58.
inline std::vector<uint8_t> entry(const std::string& name, uint32_t len, uint8_t type = 0, unsigned group = 0)
{
    std::vector<uint8_t> e(64, 0);
    put32(e, 0, len);
    e[5] = type;
    put16(e, 14, static_cast<unsigned>(name.size()));
    std::memcpy(e.data() + 16, name.data(), name.size());
    put16(e, 58, group);
    return e;
}

// Puts bytes at position `at` of a file whose n-th allocation unit is units[n] (blocks or
// groups of `per_unit` sectors) in a linear logical image.
inline void write_stream(std::vector<uint8_t>& logical, const std::vector<int>& units, int per_unit, size_t at,
                         const std::vector<uint8_t>& bytes)
{
    const size_t unit = static_cast<size_t>(per_unit) * 512;
    for (size_t k = 0; k < bytes.size(); ++k) {
        const size_t pos = at + k;
        logical[units[pos / unit] * unit + pos % unit] = bytes[k];
    }
}

// A directory's contents: its own first entry (zero) then the given entries.
inline void write_directory(std::vector<uint8_t>& logical, const std::vector<int>& units, int per_unit,
                            const std::vector<std::vector<uint8_t>>& entries)
{
    write_stream(logical, units, per_unit, 0, std::vector<uint8_t>(64, 0));
    for (size_t i = 0; i < entries.size(); ++i) write_stream(logical, units, per_unit, 64 * (i + 1), entries[i]);
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qdimg
