// A second, independent reader of microdrive dumps for the tests, as lenient as a QL drive:
// it trusts the sector map, takes for each sector the first record that names that sector
// and carries the block the map gives it, and checks no checksum at all (some tools store
// none). It shares no code with the medium layer; it tells the tests which files a real dump
// holds and what their bytes are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mdvdump {

constexpr size_t kRec = 686;

inline uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct File {
    std::string name;
    uint32_t length;  // the data length, without the 64-byte header
    std::vector<uint8_t> data;
    bool whole;       // every block the length needs was found
};

class Dump {
public:
    explicit Dump(std::vector<uint8_t> bytes) : b_(std::move(bytes)) { find_map(); }

    bool has_map() const { return map_ >= 0; }
    // The medium name from the map's sector header, trailing spaces and zero bytes dropped.
    std::string medium_name() const
    {
        if (map_ < 0) return {};
        std::string n(reinterpret_cast<const char*>(rec(static_cast<size_t>(map_)) + 14), 10);
        while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
        return n;
    }

    // Block `block` of file `file` as the map places it, or nothing.
    std::optional<std::vector<uint8_t>> block(int file, int block) const
    {
        if (map_ < 0) return std::nullopt;
        const uint8_t* m = rec(static_cast<size_t>(map_)) + 52;
        for (int s = 0; s < 255; ++s) {
            if (m[2 * s] != file || m[2 * s + 1] != block) continue;
            for (size_t r = 0; r < records(); ++r) {
                const uint8_t* p = rec(r);
                if (p[12] == 0xFF && p[13] == s && p[40] == file && p[41] == block)
                    return std::vector<uint8_t>(p + 52, p + 564);
            }
        }
        return std::nullopt;
    }

    // The file's bytes from block 0 on, `len` of them (header included); short when a block
    // is missing.
    std::vector<uint8_t> stream(int file, uint32_t len) const
    {
        std::vector<uint8_t> out;
        for (int k = 0; out.size() < len && k < 256; ++k) {
            const auto blk = block(file, k);
            if (!blk) break;
            out.insert(out.end(), blk->begin(), blk->end());
        }
        if (out.size() > len) out.resize(len);
        return out;
    }

    // The live files of the directory (an entry whose length is not zero).
    std::vector<File> files() const
    {
        std::vector<File> out;
        const auto d0 = block(0, 0);
        if (!d0) return out;
        const uint32_t dlen = be32(d0->data());
        const std::vector<uint8_t> dir = stream(0, dlen < 64 * 256 ? dlen : 64 * 256);
        for (size_t i = 1; (i + 1) * 64 <= dir.size(); ++i) {
            const uint8_t* e = dir.data() + i * 64;
            const uint32_t len = be32(e);
            if (len < 64) continue;
            const size_t nl = std::min<size_t>(static_cast<size_t>(e[14] << 8 | e[15]), 36);
            File f{std::string(reinterpret_cast<const char*>(e + 16), nl), len - 64, {}, false};
            const std::vector<uint8_t> all = stream(static_cast<int>(i), len);
            f.whole = all.size() == len;
            if (all.size() > 64) f.data.assign(all.begin() + 64, all.end());
            out.push_back(std::move(f));
        }
        return out;
    }

private:
    std::vector<uint8_t> b_;
    int map_ = -1;

    size_t records() const { return b_.size() / kRec; }
    const uint8_t* rec(size_t r) const { return b_.data() + r * kRec; }

    // The map: block 0 of file 0x80 or 0xF8 in a record whose sector the map itself marks 0xF8.
    void find_map()
    {
        for (size_t r = 0; r < records() && map_ < 0; ++r) {
            const uint8_t* p = rec(r);
            if (p[12] == 0xFF && (p[40] == 0x80 || p[40] == 0xF8) && p[41] == 0 && p[52 + 2 * p[13]] == 0xF8)
                map_ = static_cast<int>(r);
        }
    }
};

}  // namespace mdvdump
