// An independent reader and checker of QL-format medium images, for tests that look at what
// zk left in an image: it parses the floppy header (QL5A, QL5B) with its sector table, skew
// and 3-byte block map, or the QLWA header with its group map, reads directories and files
// straight from the image bytes, and lists every inconsistency it finds between the header,
// the map and the directories.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qdcheck {

inline unsigned be16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
inline uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }

// A directory entry as found on the medium.
struct Entry {
    std::string name;
    uint32_t length = 0;  // including the 64-byte header copy
    uint8_t type = 0;
    uint32_t dataspace = 0;  // of an executable program
    int index = 0;        // entry index within its directory
    int number = 0;       // floppies: the entry index; QLWA: the first group (word 58)
    bool is_dir() const { return type == 0xFF; }
};

class Image {
public:
    explicit Image(std::vector<uint8_t> bytes) : img_(std::move(bytes))
    {
        if (img_.size() < 512) return;
        const std::string id(img_.begin(), img_.begin() + 4);
        if (id == "QL5A" || id == "QL5B") {
            floppy_ = true;
        } else if (id != "QLWA") {
            return;
        }
        const uint8_t* h = img_.data();
        if (floppy_) {
            total_ = static_cast<int>(be16(h + 0x18));
            spt_ = static_cast<int>(be16(h + 0x1A));
            spc_ = static_cast<int>(be16(h + 0x1C));
            unit_ = static_cast<int>(be16(h + 0x20));
            skew_ = static_cast<int>(be16(h + 0x26));
            if (!spt_ || !spc_ || !unit_ || spc_ > 36) return;
            units_ = total_ / unit_;
        } else {
            unit_ = static_cast<int>(be16(h + 0x22));
            units_ = static_cast<int>(be16(h + 0x2A));
            if (!unit_ || img_.size() < 0x40 + 2u * static_cast<size_t>(units_)) return;
        }
        valid_ = true;
    }

    bool valid() const { return valid_; }
    bool floppy() const { return floppy_; }
    int unit_sectors() const { return unit_; }
    int unit_bytes() const { return unit_ * 512; }
    int units() const { return units_; }

    // The free and total sectors as the header gives them.
    int free_sectors() const
    {
        const uint8_t* h = img_.data();
        return floppy_ ? static_cast<int>(be16(h + 0x14)) : static_cast<int>(be16(h + 0x2C)) * unit_;
    }
    int total_sectors() const { return floppy_ ? total_ : units_ * unit_; }

    // Byte offset of logical sector n; floppies go through the cylinder's sector table,
    // each cylinder turned on by `skew` sectors more than the one before.
    size_t offset(int n) const
    {
        if (!floppy_) return static_cast<size_t>(n) * 512;
        const int cyl = n / spc_;
        const uint8_t t = img_[0x28 + static_cast<size_t>(n % spc_)];
        const int side = (t & 0x80) ? spt_ : 0;
        return static_cast<size_t>((cyl * skew_ + (t & 0x7F)) % spt_ + cyl * spc_ + side) * 512;
    }
    const uint8_t* sector(int n) const
    {
        const size_t o = offset(n);
        return o + 512 <= img_.size() ? img_.data() + o : nullptr;
    }

    // Floppy map entry of block b: file number and block within the file; nullopt when free.
    // The map runs on from the header through logical sectors 1, 2, ..., each placed by the
    // sector table, so an entry may straddle two sectors.
    std::optional<std::pair<int, int>> map_entry(int b) const
    {
        const size_t at = 0x60 + 3 * static_cast<size_t>(b);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) {
            const uint8_t* s = sector(static_cast<int>((at + k) / 512));
            if (!s) return std::nullopt;
            v = v << 8 | s[(at + k) % 512];
        }
        if (v >> 16 == 0xFD) return std::nullopt;
        return std::make_pair(static_cast<int>(v >> 12), static_cast<int>(v & 0xFFF));
    }
    // QLWA group map: the group after g in its chain.
    int link(int g) const { return static_cast<int>(be16(img_.data() + 0x40 + 2 * static_cast<size_t>(g))); }

    // The allocation units of a file in order: floppies by the map (block k at position k,
    // -1 where the map lacks it), QLWA by following the chain from its first group.
    std::vector<int> file_units(int number) const
    {
        std::vector<int> out;
        if (floppy_) {
            for (int b = 0; b < units_; ++b) {
                const auto e = map_entry(b);
                if (!e || e->first != number) continue;
                if (static_cast<size_t>(e->second) >= out.size()) out.resize(static_cast<size_t>(e->second) + 1, -1);
                out[static_cast<size_t>(e->second)] = b;
            }
            return out;
        }
        std::set<int> seen;
        for (int g = number; g != 0 && g < units_ && seen.insert(g).second; g = link(g)) out.push_back(g);
        return out;
    }

    // Bytes [0, length) of the file made of these units (its 64-byte header copy first).
    std::vector<uint8_t> read_units(const std::vector<int>& units, uint32_t length) const
    {
        std::vector<uint8_t> out;
        const size_t ub = static_cast<size_t>(unit_bytes());
        for (uint32_t pos = 0; pos < length; pos += 512) {
            const size_t k = pos / ub;
            if (k >= units.size() || units[k] < 0) break;
            const uint8_t* s = sector(units[k] * unit_ + static_cast<int>((pos % ub) / 512));
            if (!s) break;
            out.insert(out.end(), s, s + std::min<uint32_t>(512, length - pos));
        }
        return out;
    }

    // Root directory: floppies file 0, its length in the header words at 0x22 (512-byte units)
    // and 0x24 (bytes beyond); QLWA the group at 0x34 and the long at 0x36.
    int root_number() const { return floppy_ ? 0 : static_cast<int>(be16(img_.data() + 0x34)); }
    uint32_t root_length() const
    {
        const uint8_t* h = img_.data();
        return floppy_ ? be16(h + 0x22) * 512 + be16(h + 0x24) : be32(h + 0x36);
    }

    // The used entries of a directory (from entry 1 on).
    std::vector<Entry> directory(int number, uint32_t length) const
    {
        std::vector<Entry> out;
        const std::vector<uint8_t> d = read_units(file_units(number), length);
        for (size_t i = 1; (i + 1) * 64 <= d.size(); ++i) {
            const uint8_t* e = &d[i * 64];
            if (be32(e) == 0) continue;
            Entry x;
            x.length = be32(e);
            x.type = e[5];
            x.dataspace = be32(e + 6);
            const unsigned n = std::min(be16(e + 14), 36u);
            x.name.assign(reinterpret_cast<const char*>(e + 16), n);
            x.index = static_cast<int>(i);
            x.number = floppy_ ? static_cast<int>(i) : static_cast<int>(be16(e + 58));
            out.push_back(x);
        }
        return out;
    }
    std::vector<Entry> root() const { return directory(root_number(), root_length()); }

    // The entry of a file by its full QDOS name (on QLWA media a file f in directory d is
    // d_f and is found inside d), with exact case.
    std::optional<Entry> find(const std::string& name) const
    {
        int dir = root_number();
        uint32_t len = root_length();
        for (int depth = 0; depth < 16; ++depth) {
            std::optional<Entry> into;
            for (const Entry& e : directory(dir, len)) {
                if (e.name == name) return e;
                if (e.is_dir() && name.size() > e.name.size() && name.compare(0, e.name.size(), e.name) == 0 &&
                    name[e.name.size()] == '_')
                    into = e;
            }
            if (!into) return std::nullopt;
            dir = into->number;
            len = into->length;
        }
        return std::nullopt;
    }
    // The data of a file (its bytes after the header copy).
    std::string contents(const Entry& e) const
    {
        const std::vector<uint8_t> b = read_units(file_units(e.number), e.length);
        return b.size() > 64 ? std::string(b.begin() + 64, b.end()) : std::string();
    }
    std::optional<std::string> contents(const std::string& name) const
    {
        const auto e = find(name);
        if (!e) return std::nullopt;
        return contents(*e);
    }

    // Every inconsistency found, as readable lines; empty for a sound medium.
    std::vector<std::string> check() const
    {
        std::vector<std::string> faults;
        if (!valid_) return {"not a QL-format medium"};
        if (floppy_) check_floppy(faults);
        else check_qlwa(faults);
        return faults;
    }

    // What must hold even when a write was stopped at any point (a QLWA medium): no group is
    // both free and owned or owned by two files, the free chain is as long as the header
    // says, and every file's chain holds the groups its length needs. A file owns the groups
    // its length needs; a chain running on past them, and groups neither free nor owned, are
    // what an interrupted write may leave and the next open mends.
    std::vector<std::string> check_interrupted() const { return interrupted_faults(false); }

    // What must hold once an interrupted medium is mended: as check_interrupted, and every
    // group is free or in the chain of a file or directory; a chain may still run on past
    // what its length needs (those groups are the file's).
    std::vector<std::string> check_mended() const { return interrupted_faults(true); }

private:
    std::vector<std::string> interrupted_faults(bool mended) const
    {
        std::vector<std::string> faults;
        if (!valid_ || floppy_) return {"not a QLWA medium"};
        const uint8_t* h = img_.data();
        const int map_sectors = static_cast<int>(be16(h + 0x2E));
        const int reserved = std::max(1, (map_sectors + unit_ - 1) / unit_);
        std::vector<std::string> owner(static_cast<size_t>(units_));
        for (int g = 0; g < reserved && g < units_; ++g) owner[static_cast<size_t>(g)] = "header";
        auto take = [&](int g, const std::string& who) {
            if (g <= 0 || g >= units_) {
                faults.push_back(who + " runs to group " + std::to_string(g) + " beyond the medium");
                return false;
            }
            std::string& o = owner[static_cast<size_t>(g)];
            if (!o.empty()) {
                faults.push_back("group " + std::to_string(g) + " of " + who + " is owned by " + o + " too");
                return false;
            }
            o = who;
            return true;
        };
        size_t n = 0;
        for (int g = static_cast<int>(be16(h + 0x32)); g != 0; g = link(g), ++n)
            if (!take(g, "the free chain")) break;
        if (n != be16(h + 0x2C))
            faults.push_back("free chain of " + std::to_string(n) + " groups, header says " +
                             std::to_string(be16(h + 0x2C)));
        // Claims the groups `length` needs along the chain from `first`.
        auto claim = [&](int first, uint32_t length, const std::string& who) {
            const size_t need = units_for(length);
            int g = first;
            for (size_t k = 0; k < need; ++k, g = link(g)) {
                if (g == 0) {
                    faults.push_back(who + ": " + std::to_string(length) + " bytes but only " + std::to_string(k) +
                                     " groups");
                    return false;
                }
                if (!take(g, who)) return false;
            }
            // Once mended, the rest of the chain is the file's too.
            for (; mended && g != 0; g = link(g))
                if (!take(g, who + " (past its length)")) return false;
            return true;
        };
        struct Dir { int number; uint32_t length; std::string name; };
        std::vector<Dir> todo{{root_number(), root_length(), "the root directory"}};
        for (size_t i = 0; i < todo.size() && i < 10000; ++i) {
            const Dir d = todo[i];
            if (!claim(d.number, d.length, d.name)) continue;
            for (const Entry& e : directory(d.number, d.length)) {
                if (e.is_dir()) todo.push_back({e.number, e.length, e.name});
                else claim(e.number, e.length, e.name);
            }
        }
        for (int g = 0; mended && g < units_; ++g)
            if (owner[static_cast<size_t>(g)].empty()) faults.push_back("group " + std::to_string(g) + " is lost");
        return faults;
    }

    // Units needed for `length` bytes: at least one, which a file keeps even when empty.
    size_t units_for(uint32_t length) const
    {
        const uint32_t ub = static_cast<uint32_t>(unit_bytes());
        return std::max<size_t>(1, (length + ub - 1) / ub);
    }

    void check_floppy(std::vector<std::string>& faults) const
    {
        int free_blocks = 0;
        std::set<std::pair<int, int>> owned;
        std::map<int, std::set<int>> blocks_of;
        for (int b = 0; b < units_; ++b) {
            const auto e = map_entry(b);
            if (!e) {
                ++free_blocks;
                continue;
            }
            if (!owned.insert(*e).second)
                faults.push_back("block " + std::to_string(e->second) + " of file " + std::to_string(e->first) +
                                 " is in the map twice");
            blocks_of[e->first].insert(e->second);
        }
        if (free_blocks * unit_ != free_sectors())
            faults.push_back("header has " + std::to_string(free_sectors()) + " free sectors, the map " +
                             std::to_string(free_blocks * unit_));
        for (const auto& [file, blocks] : blocks_of) {
            if (*blocks.rbegin() + 1 != static_cast<int>(blocks.size()))
                faults.push_back("file " + std::to_string(file) + " lacks blocks below " +
                                 std::to_string(*blocks.rbegin()));
        }
        if (!blocks_of.count(0xF80) || !blocks_of.at(0xF80).count(0)) faults.push_back("no header block in the map");
        const uint32_t dlen = root_length();
        if (dlen < 64 || dlen % 64) faults.push_back("directory length " + std::to_string(dlen));
        const size_t dir_blocks = blocks_of.count(0) ? blocks_of.at(0).size() : 0;
        if (dir_blocks != units_for(dlen))
            faults.push_back("directory of " + std::to_string(dlen) + " bytes has " + std::to_string(dir_blocks) +
                             " blocks");
        std::set<int> listed;
        for (const Entry& e : root()) {
            listed.insert(e.number);
            const size_t have = blocks_of.count(e.number) ? blocks_of.at(e.number).size() : 0;
            if (e.length < 64 || have != units_for(e.length))
                faults.push_back(e.name + ": " + std::to_string(e.length) + " bytes in " + std::to_string(have) +
                                 " blocks");
        }
        for (const auto& [file, blocks] : blocks_of)
            if (file != 0 && file != 0xF80 && !listed.count(file))
                faults.push_back("blocks of file " + std::to_string(file) + " have no directory entry");
    }

    void check_qlwa(std::vector<std::string>& faults) const
    {
        const uint8_t* h = img_.data();
        const int map_sectors = static_cast<int>(be16(h + 0x2E));
        const int reserved = std::max(1, (map_sectors + unit_ - 1) / unit_);
        std::vector<std::string> owner(static_cast<size_t>(units_));
        for (int g = 0; g < reserved && g < units_; ++g) owner[static_cast<size_t>(g)] = "header";
        // Walks a chain, claiming each group; true when it ends properly.
        auto claim = [&](int first, const std::string& who, size_t* length) {
            *length = 0;
            for (int g = first; g != 0; g = link(g)) {
                if (g < 0 || g >= units_) {
                    faults.push_back(who + " runs to group " + std::to_string(g) + " beyond the medium");
                    return false;
                }
                std::string& o = owner[static_cast<size_t>(g)];
                if (!o.empty()) {
                    faults.push_back("group " + std::to_string(g) + " of " + who + " belongs to " + o + " too");
                    return false;
                }
                o = who;
                ++*length;
            }
            return true;
        };
        size_t n = 0;
        const int head = static_cast<int>(be16(h + 0x32));
        claim(head, "the free chain", &n);
        if (static_cast<int>(n) != static_cast<int>(be16(h + 0x2C)))
            faults.push_back("free chain of " + std::to_string(n) + " groups, header says " +
                             std::to_string(be16(h + 0x2C)));
        walk_dir(root_number(), root_length(), "", "the root directory", claim, faults);
        for (int g = 0; g < units_; ++g)
            if (owner[static_cast<size_t>(g)].empty()) faults.push_back("group " + std::to_string(g) + " is lost");
    }

    template <class Claim>
    void walk_dir(int number, uint32_t length, const std::string& prefix, const std::string& who, Claim& claim,
                  std::vector<std::string>& faults) const
    {
        size_t n = 0;
        if (!claim(number, who, &n)) return;
        if (length < 64 || length % 64 || n != units_for(length))
            faults.push_back(who + ": " + std::to_string(length) + " bytes in " + std::to_string(n) + " groups");
        for (const Entry& e : directory(number, length)) {
            if (e.name.compare(0, prefix.size(), prefix) != 0)
                faults.push_back(e.name + " is listed in directory " + who);
            if (e.is_dir()) {
                walk_dir(e.number, e.length, e.name + "_", e.name, claim, faults);
                continue;
            }
            if (!claim(e.number, e.name, &n)) continue;
            if (e.length < 64 || n != units_for(e.length))
                faults.push_back(e.name + ": " + std::to_string(e.length) + " bytes in " + std::to_string(n) +
                                 " groups");
        }
    }

    std::vector<uint8_t> img_;
    bool valid_ = false, floppy_ = false;
    int total_ = 0, spt_ = 0, spc_ = 0, skew_ = 0, unit_ = 0, units_ = 0;
};

}  // namespace qdcheck
