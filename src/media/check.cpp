// Checking a QL-format medium against its directories when it is opened. A write stopped
// part way (the process killed, the machine off) leaves the header, the map and the
// directories from different moments: the order of the writes makes sure no group is then
// claimed by two files, but the free chain may still name a group a file took, or a group
// may be neither free nor owned. The directories are the truth: the free space is rebuilt
// from what they do not own. Only in memory: the image is written when the user first writes
// to it, never because it was looked at.
#include "media/check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/log.h"
#include "cpu/bus.h"
#include "media/medium.h"
#include "media/directories.h"

namespace {

// QDOS names are at most 36 characters, so directories nest no deeper than this; a deeper
// nesting is a loop of directory entries.
constexpr int kMaxDepth = 40;

constexpr int kWinMap = 0x40;
constexpr int kFloppyMap = 0x60;

unsigned hw(int off) { return load_be16(current_medium.fcb->qdh + off); }

// The groups every file and directory of a QLWA medium owns, found by walking the tree. A
// file owns the groups its length needs and, after them, whatever its own chain still holds
// that no other file needs (a write stopped before the new length went out leaves the chain
// longer than the length; the data is in those groups).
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

    // Every file and directory is found first; then each claims what its length needs; then
    // each chain's tail past that, up to a group that is not its to take.
    void walk_root()
    {
        walk(root_number(), root_flen(), 0);
        if (unreadable) return;
        for (File& f : files_) claim(f);
        if (shared) return;
        for (const File& f : files_) claim_tail(f);
    }

    bool owned(int g) const { return owner_[static_cast<size_t>(g)] != 0; }
    int groups() const { return groups_; }

private:
    struct File {
        int first;
        uint64_t need;  // groups its length needs, at least one
        int id;
        int last = 0;   // the last group it needs, once claimed
    };

    int groups_, spg_, reserved_ = 1;
    std::vector<int> owner_;  // 0 free, -1 header and map, else the owning file's id
    std::vector<File> files_;
    std::vector<int> dirs_seen_;

    int link(int g) const { return static_cast<int>(hw(kWinMap + 2 * g)); }

    void add(int first, uint32_t len)
    {
        const uint64_t unit = static_cast<uint64_t>(spg_) * kSectorSize;
        files_.push_back({first, std::max<uint64_t>(1, (len + unit - 1) / unit), static_cast<int>(files_.size()) + 1});
    }

    // The groups the file's length needs along its chain; two files needing one group share it.
    void claim(File& f)
    {
        int g = f.first;
        for (uint64_t k = 0; k < f.need; ++k) {
            if (g <= 0 || g >= groups_) return;  // the chain is shorter than the length
            int& o = owner_[static_cast<size_t>(g)];
            if (o == f.id) return;               // it loops back into itself
            if (o != 0) {
                shared = true;
                return;
            }
            o = f.id;
            f.last = g;
            g = link(g);
        }
    }

    // The rest of the chain, while it runs through groups nobody owns; where it runs into one
    // that is not its own (or off the medium), it ends with the last group it took.
    void claim_tail(const File& f)
    {
        if (f.last == 0) return;
        int prev = f.last;
        for (int g = link(prev); g != 0; g = link(g)) {
            if (g <= 0 || g >= groups_ || owner_[static_cast<size_t>(g)] != 0) {
                cut.push_back(prev);
                return;
            }
            owner_[static_cast<size_t>(g)] = f.id;
            prev = g;
        }
    }

    void walk(int dir, uint32_t len, int depth)
    {
        // A directory reached twice is a loop of directory entries (or two entries for one
        // directory): its groups would be claimed twice.
        if (std::find(dirs_seen_.begin(), dirs_seen_.end(), dir) != dirs_seen_.end()) {
            shared = true;
            return;
        }
        dirs_seen_.push_back(dir);
        add(dir, len);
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
            else add(first, elen);
        }
    }
};

MediumCheck check_qlwa()
{
    FLP_FCB* f = current_medium.fcb;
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

    // The mended free space is made in memory; it goes out with the first write the user
    // makes, in the order that keeps the medium sound (FlushSectors).
    for (int g : o.cut) store_be16(f->qdh + kWinMap + 2 * g, 0);
    int head = 0;
    for (int g = groups - 1; g > 0; --g) {
        if (o.owned(g)) continue;
        store_be16(f->qdh + kWinMap + 2 * g, static_cast<uint32_t>(head));
        head = g;
    }
    store_be16(f->qdh + 0x32, static_cast<uint32_t>(head));
    store_be16(f->qdh + 0x2C, static_cast<uint32_t>(expected));
    return MediumCheck::repaired;
}

MediumCheck check_floppy()
{
    // The map names each block's owner, so a block cannot be both free and owned; what an
    // interruption leaves is a free count out of step with the map (the header and the map
    // sectors written at different moments), or the blocks of a file whose entry a deletion
    // had cleared, which a later file of that entry gives back when it is made.
    FLP_FCB* f = current_medium.fcb;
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
    return MediumCheck::repaired;
}

}  // namespace

MediumCheck CheckMedium()
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || f->buffer.empty() || f->readonly) return MediumCheck::unreadable;
    const MediumCheck r = f->DiskType == qlwa ? check_qlwa() : check_floppy();
    if (r == MediumCheck::repaired) {
        f->repairPending = true;
    } else if (r == MediumCheck::shared) {
        log_message(kWarning, "medium %s: files share blocks, writing refused", medium_label().c_str());
        f->readonly = 1;
    }
    return r;
}
