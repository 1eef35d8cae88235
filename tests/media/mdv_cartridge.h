// An independent reader of microdrive cartridge images for the tests: it takes the records
// apart by the cartridge's own layout (it shares no code with the medium layer), checks every
// preamble and checksum, the map against the block headers and the directory, and reads
// files out of it. Also where the tests find the QL Demo cartridge.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mdvimg {

constexpr size_t kRec = 686;

// The Demo cartridge: $ZK_TEST_COMPAT/qldemo.mdv, or ../shared/compat beside the sources.
inline std::string demo_path()
{
    if (const char* d = std::getenv("ZK_TEST_COMPAT")) return std::string(d) + "/qldemo.mdv";
    return std::string(ZK_SOURCE_DIR) + "/../shared/compat/qldemo.mdv";
}

inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                   static_cast<std::streamsize>(b.size()));
}

// Sum of the bytes plus 0x0F0F, as a word.
inline unsigned sum16(const uint8_t* p, size_t n)
{
    unsigned s = 0x0F0F;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return s & 0xFFFF;
}
inline unsigned le16(const uint8_t* p) { return p[0] | p[1] << 8; }
inline uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Entry {
    int file;       // the entry's index: the file number
    uint32_t len;   // as the entry holds it (the 64-byte header included)
    std::string name;
    uint8_t type;
};

struct Cartridge {
    std::vector<uint8_t> b;

    explicit Cartridge(std::vector<uint8_t> bytes) : b(std::move(bytes)) {}
    static Cartridge load(const std::string& path) { return Cartridge(read_bytes(path)); }

    size_t records() const { return b.size() / kRec; }
    uint8_t* rec(size_t r) { return b.data() + r * kRec; }
    const uint8_t* rec(size_t r) const { return b.data() + r * kRec; }
    const uint8_t* data(size_t r) const { return rec(r) + 52; }

    // Recomputes all three checksums of record r (a test that damages one field keeps the
    // rest of the record sound with it).
    void reseal(size_t r)
    {
        uint8_t* p = rec(r);
        unsigned s = sum16(p + 12, 14);
        p[26] = static_cast<uint8_t>(s), p[27] = static_cast<uint8_t>(s >> 8);
        s = sum16(p + 40, 2);
        p[42] = static_cast<uint8_t>(s), p[43] = static_cast<uint8_t>(s >> 8);
        s = sum16(p + 52, 512);
        p[564] = static_cast<uint8_t>(s), p[565] = static_cast<uint8_t>(s >> 8);
    }

    int record_of(int sector) const
    {
        for (size_t r = 0; r < records(); ++r)
            if (rec(r)[13] == sector) return static_cast<int>(r);
        return -1;
    }
    int map_record() const
    {
        for (size_t r = 0; r < records(); ++r)
            if (rec(r)[40] == 0x80 && rec(r)[41] == 0) return static_cast<int>(r);
        return -1;
    }
    // The map entry (file, block) of each sector.
    std::pair<int, int> map_entry(int sector) const
    {
        const int mr = map_record();
        if (mr < 0) return {0xFF, 0};  // without a map, no sector is anybody's
        const uint8_t* m = data(static_cast<size_t>(mr));
        return {m[2 * sector], m[2 * sector + 1]};
    }
    // The record holding block `block` of file `file` by the map, -1 when none.
    int block_record(int file, int block) const
    {
        for (int s = 0; s < 256; ++s)
            if (map_entry(s) == std::pair<int, int>(file, block)) return record_of(s);
        return -1;
    }
    int free_sectors() const
    {
        int n = 0;
        for (size_t r = 0; r < records(); ++r) n += map_entry(rec(r)[13]).first == 0xFD;
        return n;
    }
    std::string medium_name() const
    {
        return records() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(rec(0) + 14), 10);
    }

    // The file's blocks 0.. as the map gives them, up to its length.
    std::vector<uint8_t> file_bytes(int file, uint32_t len) const
    {
        std::vector<uint8_t> out;
        for (int blk = 0; out.size() < len; ++blk) {
            const int r = block_record(file, blk);
            if (r < 0) break;
            out.insert(out.end(), data(static_cast<size_t>(r)), data(static_cast<size_t>(r)) + 512);
        }
        if (out.size() > len) out.resize(len);
        return out;
    }
    uint32_t dir_length() const
    {
        const int r = block_record(0, 0);
        return r < 0 ? 0 : be32(data(static_cast<size_t>(r)));
    }
    // The live entries of the directory (length not zero).
    std::vector<Entry> directory() const
    {
        std::vector<Entry> out;
        const std::vector<uint8_t> d = file_bytes(0, dir_length());
        for (size_t i = 1; (i + 1) * 64 <= d.size(); ++i) {
            const uint8_t* e = d.data() + i * 64;
            const uint32_t len = be32(e);
            if (len == 0) continue;
            const size_t nl = std::min<size_t>(static_cast<size_t>(e[14] << 8 | e[15]), 36);
            out.push_back({static_cast<int>(i), len, std::string(reinterpret_cast<const char*>(e + 16), nl), e[5]});
        }
        return out;
    }
    // The 64 bytes of directory entry `file`.
    std::vector<uint8_t> entry_bytes(int file) const
    {
        const std::vector<uint8_t> d = file_bytes(0, dir_length());
        const size_t at = static_cast<size_t>(file) * 64;
        if (at + 64 > d.size()) return {};
        return {d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + 64)};
    }
    // The data of the file named `name` (past its 64-byte header).
    std::optional<std::string> contents(const std::string& name) const
    {
        for (const Entry& e : directory()) {
            if (e.name != name) continue;
            const std::vector<uint8_t> all = file_bytes(e.file, e.len);
            if (all.size() != e.len || e.len < 64) return std::nullopt;
            return std::string(all.begin() + 64, all.end());
        }
        return std::nullopt;
    }

    // What is wrong with the cartridge; empty when it is sound: every record in shape with
    // its checksums right, each sector once, the map naming only sectors that are there and
    // agreeing with their block headers, no block twice, the data of every owned sector
    // sound, and the map owning exactly the blocks the live directory entries need.
    std::string problems() const
    {
        std::ostringstream o;
        if (b.empty() || b.size() % kRec != 0 || records() > 255) return "size " + std::to_string(b.size());
        auto pre = [](const uint8_t* p, int zeros) {
            for (int i = 0; i < zeros; ++i)
                if (p[i]) return false;
            return p[zeros] == 0xFF && p[zeros + 1] == 0xFF;
        };
        std::map<int, int> seen_sector;
        for (size_t r = 0; r < records(); ++r) {
            const uint8_t* p = rec(r);
            if (!pre(p, 10) || p[12] != 0xFF) o << "record " << r << ": sector preamble\n";
            if (sum16(p + 12, 14) != le16(p + 26)) o << "record " << r << ": sector header checksum\n";
            if (!pre(p + 28, 10)) o << "record " << r << ": block preamble\n";
            if (sum16(p + 40, 2) != le16(p + 42)) o << "record " << r << ": block header checksum\n";
            if (!pre(p + 44, 6)) o << "record " << r << ": data preamble\n";
            if (std::string(reinterpret_cast<const char*>(p + 14), 10) != medium_name()) o << "record " << r << ": name\n";
            if (seen_sector.count(p[13])) o << "sector " << int(p[13]) << " twice\n";
            seen_sector[p[13]] = static_cast<int>(r);
        }
        const int mr = map_record();
        if (mr < 0) return o.str() + "no map\n";
        if (sum16(data(static_cast<size_t>(mr)), 512) != le16(rec(static_cast<size_t>(mr)) + 564)) o << "map checksum\n";
        std::map<std::pair<int, int>, int> owned;
        for (int s = 0; s < 256; ++s) {
            const auto [f, blk] = map_entry(s);
            if (f >= 0xF8) continue;
            const int r = record_of(s);
            if (r < 0) {
                o << "map names missing sector " << s << "\n";
                continue;
            }
            if (rec(static_cast<size_t>(r))[40] != f || rec(static_cast<size_t>(r))[41] != blk)
                o << "sector " << s << ": block header disagrees with the map\n";
            if (sum16(data(static_cast<size_t>(r)), 512) != le16(rec(static_cast<size_t>(r)) + 564))
                o << "sector " << s << ": data checksum\n";
            if (owned.count({f, blk})) o << "block " << f << "/" << blk << " twice\n";
            owned[{f, blk}] = s;
        }
        std::map<std::pair<int, int>, int> needed;
        const uint32_t dl = dir_length();
        if (dl < 64 || dl % 64) o << "directory length " << dl << "\n";
        for (uint32_t k = 0; k * 512 < dl; ++k) needed[{0, static_cast<int>(k)}] = 1;
        for (const Entry& e : directory())
            for (uint32_t k = 0; k * 512 < e.len; ++k) needed[{e.file, static_cast<int>(k)}] = 1;
        for (const auto& [k, s] : owned)
            if (!needed.count(k)) o << "block " << k.first << "/" << k.second << " owned by no file\n";
        for (const auto& [k, one] : needed)
            if (!owned.count(k)) o << "block " << k.first << "/" << k.second << " missing\n";
        return o.str();
    }
};

}  // namespace mdvimg
