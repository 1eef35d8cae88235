// Checking a QL-format medium against its directories when it is opened. A write stopped
// part way (the process killed, the machine off) leaves the header, the map and the
// directories from different moments: the order of the writes makes sure no group is then
// claimed by two files, but the free chain may still name a group a file took, or a group
// may be neither free nor owned. The directories are the truth: the free space is rebuilt
// from what they do not own.
#include "fs/QDiskCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/vm.h"
#include "fs/QDiskMedium.h"
#include "fs/QDiskNames.h"

namespace {

// QDOS names are at most 36 characters, so directories nest no deeper than this; a deeper
// nesting is a loop of directory entries.
constexpr int kMaxDepth = 40;

constexpr int kWinMap = 0x40;
constexpr int kFloppyMap = 0x60;

unsigned hw(int off) { return load_be16(curr_flpfcb->qdh + off); }

// The groups every file and directory of a QLWA medium owns, found by walking the tree.
class Owners {
public:
    Owners()
        : groups_(static_cast<int>(hw(0x2A))), spg_(sectors_per_block()),
          owner_(static_cast<size_t>(groups_), 0)
    {
        // The header and the map of every group's link hold the first groups. (A header may
        // claim more sectors for them; those stay in the cache and serve whoever owns them.)
        const uint64_t map_sectors = (kWinMap + 2ull * groups_ + kSectorSize - 1) / kSectorSize;
        reserved_ = static_cast<int>(std::min<uint64_t>(groups_, (map_sectors + spg_ - 1) / spg_));
        for (int g = 0; g < std::max(reserved_, 1); ++g) owner_[static_cast<size_t>(g)] = -1;
    }

    bool shared = false, unreadable = false;
    std::vector<int> cut;  // groups whose link must end their chain

    void walk_root() { walk(root_number(), root_flen(), 0); }

    bool owned(int g) const { return owner_[static_cast<size_t>(g)] != 0; }
    int groups() const { return groups_; }

private:
    int groups_, spg_, reserved_ = 1, files_ = 0;
    std::vector<int> owner_;  // 0 free, -1 header and map, else the owning file's number

    int link(int g) const { return static_cast<int>(hw(kWinMap + 2 * g)); }

    // Claims the groups `len` bytes need along the chain from `first`; false on a conflict.
    bool claim(int first, uint32_t len)
    {
        const int id = ++files_;
        const uint64_t unit = static_cast<uint64_t>(spg_) * kSectorSize;
        const uint64_t need = std::max<uint64_t>(1, (len + unit - 1) / unit);
        int g = first, prev = 0;
        uint64_t k = 0;
        for (; k < need; ++k) {
            if (g <= 0 || g >= groups_) break;  // the chain is shorter than the length
            int& o = owner_[static_cast<size_t>(g)];
            if (o == id) break;                 // it loops back into itself
            if (o != 0) {
                shared = true;
                return false;
            }
            o = id;
            prev = g;
            g = link(g);
        }
        // Whatever the chain holds past what the length needs (or past a bad link) is
        // nobody's: the chain ends with the last group owned.
        if (prev != 0 && link(prev) != 0) cut.push_back(prev);
        return true;
    }

    void walk(int dir, uint32_t len, int depth)
    {
        if (!claim(dir, len) || unreadable) return;
        const uint32_t entries = dir_entry_count(dir, len);
        for (uint32_t i = 1; i < entries && !unreadable; ++i) {
            const uint8_t* e = DirEntry(dir, static_cast<int>(i));
            if (!e) {
                unreadable = true;
                return;
            }
            const uint32_t elen = load_be32(e);
            if (elen == 0) continue;
            const int first = static_cast<int>(load_be16(e + 58));
            const bool is_dir = e[5] == 0xFF;
            if (is_dir && depth < kMaxDepth) walk(first, elen, depth + 1);
            else claim(first, elen);
        }
    }
};

MediumCheck check_qlwa()
{
    FLP_FCB* f = curr_flpfcb;
    Owners o;
    o.walk_root();
    if (o.unreadable) return MediumCheck::unreadable;
    if (o.shared) return MediumCheck::shared;
    const int groups = o.groups();
    // The free chain as the header names it must be exactly the groups nobody owns.
    std::vector<bool> in_chain(static_cast<size_t>(groups), false);
    bool sound = o.cut.empty();
    int count = 0;
    for (int g = static_cast<int>(hw(0x32)); g != 0;) {
        // A link past the last group, a loop or an owned group: the chain is wrong, and its
        // next link is not to be read.
        if (g >= groups || in_chain[static_cast<size_t>(g)] || o.owned(g)) {
            sound = false;
            break;
        }
        in_chain[static_cast<size_t>(g)] = true;
        ++count;
        g = static_cast<int>(hw(kWinMap + 2 * g));
    }
    int expected = 0;
    for (int g = 0; g < groups; ++g) {
        if (o.owned(g)) continue;
        ++expected;
        if (!in_chain[static_cast<size_t>(g)]) sound = false;
    }
    if (sound && count == expected && static_cast<int>(hw(0x2C)) == count) return MediumCheck::sound;

    // First an empty free chain on the medium, so that while the links are rewritten no chain
    // the header names runs through them half changed; then the links, then the header.
    store_be16(f->qdh + 0x32, 0);
    store_be16(f->qdh + 0x2C, 0);
    if (WriteCachedSector(f->qdh) != 0) return MediumCheck::unreadable;
    for (int g : o.cut) store_be16(f->qdh + kWinMap + 2 * g, 0);
    int head = 0;
    for (int g = groups - 1; g > 0; --g) {
        if (o.owned(g)) continue;
        store_be16(f->qdh + kWinMap + 2 * g, static_cast<uint32_t>(head));
        head = g;
    }
    store_be16(f->qdh + 0x32, static_cast<uint32_t>(head));
    store_be16(f->qdh + 0x2C, static_cast<uint32_t>(expected));
    WriteBlock0();
    return MediumCheck::repaired;
}

MediumCheck check_floppy()
{
    // The map names each block's owner, so a block cannot be both free and owned; what an
    // interruption leaves is a free count out of step with the map (the header and the map
    // sectors written at different moments), or the blocks of a file whose entry a deletion
    // had cleared, which a later file of that entry gives back when it is made.
    FLP_FCB* f = curr_flpfcb;
    const int blocks = total_blocks();
    std::vector<uint32_t> seen;
    int free_blocks = 0;
    for (int b = 0; b < blocks; ++b) {
        const uint8_t* m = f->qdh + kFloppyMap + 3 * b;
        if (m[0] == 0xFD) ++free_blocks;
        else seen.push_back(static_cast<uint32_t>(m[0]) << 16 | static_cast<uint32_t>(m[1]) << 8 | m[2]);
    }
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) return MediumCheck::shared;
    const unsigned spb = static_cast<unsigned>(sectors_per_block());
    const unsigned free_sectors = std::min<unsigned>(static_cast<unsigned>(free_blocks) * spb, hw(0x18));
    if (hw(0x14) == free_sectors) return MediumCheck::sound;
    store_be16(f->qdh + 0x14, free_sectors);
    WriteBlock0();
    return MediumCheck::repaired;
}

}  // namespace

MediumCheck CheckMedium()
{
    FLP_FCB* f = curr_flpfcb;
    if (!f || f->buffer.empty() || f->readonly) return MediumCheck::unreadable;
    const MediumCheck r = f->DiskType == qlwa ? check_qlwa() : check_floppy();
    if (r == MediumCheck::repaired) {
        std::printf("medium %s: free space rebuilt from the files\n", medium_name().c_str());
    } else if (r == MediumCheck::shared) {
        std::printf("medium %s: files share blocks, writing refused\n", medium_name().c_str());
        f->readonly = 1;
    }
    std::fflush(stdout);
    return r;
}
