// QL-format media: finding files by their QDOS names in the directory tree.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "media/medium.h"
#include "media/directories.h"

namespace {

constexpr size_t kMaxName = 36;

// QDOS compares names with bit 5 ignored, so letters match whatever their case.
bool same_char(uint8_t a, uint8_t b) { return ((a ^ b) & ~0x20) == 0; }

// QLWA: the number of different groups the chain from g passes through before it ends, leaves
// the medium or comes back to a group already passed. A directory holds no more entries than
// these groups do, whatever length its entry claims: a looping chain would otherwise yield
// entries round and round, each one a longer walk along the chain.
uint32_t chain_groups(int g)
{
    const int groups = static_cast<int>(load_be16(current_medium.fcb->qdh + 0x2A));
    std::vector<bool> passed(static_cast<size_t>(groups), false);
    uint32_t n = 0;
    while (g > 0 && g < groups && !passed[static_cast<size_t>(g)]) {
        passed[static_cast<size_t>(g)] = true;
        ++n;
        g = group_link(g);
    }
    return n;
}

struct Search {
    std::string_view name;
    bool dir_wanted;
    FileNum result;
    int matched = 0;
};

// Searches directory `dir` of `len` bytes. `depth` is the length of the directory's own name:
// a subdirectory is only entered through a longer name than the one that led here, so a
// directory that names itself (or an ancestor) cannot send the search round in circles.
bool sub_file_number(Search& s, int dir, uint32_t len, size_t depth)
{
    const bool wa = current_medium.fcb->DiskType == qlwa;
    const size_t l = s.name.size();
    const int entries = static_cast<int>(dir_entry_count(dir, len));
    for (int i = 1; i < entries; ++i) {
        const uint8_t* e = DirEntry(dir, i);
        if (!e) break;
        const uint32_t elen = load_be32(e);
        if (elen == 0) continue;
        const bool is_dir = e[5] == 0xFF;
        if (s.dir_wanted && !is_dir) continue;
        const size_t nlen = load_be16(e + 14);
        if (nlen > l || nlen > kMaxName) continue;
        size_t j = 0;
        while (j < l && same_char(static_cast<uint8_t>(s.name[j]), e[16 + j])) ++j;
        const int number = wa ? static_cast<int>(load_be16(e + 58)) : i;
        if (j == l && nlen == l) {
            s.result = FileNum{dir, number, i};
            s.matched = static_cast<int>(l);
            return true;
        }
        // The first l characters agree but the entry's name is shorter: its name field holds
        // more than its length says, and this is not the file.
        if (j == l || !is_dir || s.name[j] != '_' || nlen != j) continue;
        if (j == l - 1) {  // "d_" names the directory d itself
            s.result = FileNum{dir, number, i};
            s.matched = static_cast<int>(j);
            return true;
        }
        if (!wa || j <= depth) return false;
        // Copied out: the sector buffer is not valid across the descent.
        if (sub_file_number(s, number, elen, j)) return true;
        if (!s.dir_wanted) return false;
        s.result = FileNum{dir, number, i};
        s.matched = static_cast<int>(j);
        return true;
    }
    return false;
}

}  // namespace

uint8_t* DirEntry(int dir, int i)
{
    uint8_t* s = GetFileSector(FileNum{0, dir, 0}, i, i * kEntryLen / kSectorSize);
    if (!s) return nullptr;
    MarkDirSector(s);
    return s + (i * kEntryLen) % kSectorSize;
}

uint32_t dir_entry_count(int dir, uint32_t len)
{
    const uint32_t count = len / kEntryLen;
    if (current_medium.fcb->DiskType != qlwa) return count;
    const uint64_t per_group = static_cast<uint64_t>(sectors_per_block()) * (kSectorSize / kEntryLen);
    return static_cast<uint32_t>(std::min<uint64_t>(count, chain_groups(dir) * per_group));
}

void ShowEntry(uint8_t* e)
{
    const uint64_t medium = static_cast<uint64_t>(total_sectors()) * kSectorSize;
    if (load_be32(e) > medium) {
        std::memset(e, 0, kEntryLen);
        return;
    }
    if (load_be16(e + 14) > chan::kMaxName) store_be16(e + 14, chan::kMaxName);
}

int root_number() { return current_medium.fcb->DiskType == qlwa ? static_cast<int>(load_be16(current_medium.fcb->qdh + 0x34)) : 0; }

FileNum FileNumber(std::string_view name, bool dir_wanted, int* matched)
{
    if (name.size() > kMaxName) name = name.substr(0, kMaxName);
    const FileNum root{0, root_number(), 0};
    *matched = 0;
    if (dir_wanted && name.empty()) return root;
    Search s{name, dir_wanted, FileNum{root.file, 0, -1}};
    if (sub_file_number(s, root.file, root_flen(), 0)) {
        *matched = s.matched;
        return s.result;
    }
    return dir_wanted ? root : FileNum{root.file, 0, -1};
}

uint8_t* GetFileHeader(const FileNum& file, int entry)
{
    (void)entry;
    if (file.entrynum < 1) {
        current_medium.error = QERR_NF;
        return nullptr;
    }
    uint8_t* s = GetFileSector(FileNum{0, file.dir, 0}, file.entrynum, file.entrynum * kEntryLen / kSectorSize);
    if (!s) return nullptr;
    MarkDirSector(s);
    current_medium.fcb->lastSector = s;
    return s + (file.entrynum * kEntryLen) % kSectorSize;
}

uint32_t qfLen(const FileNum& file, int entry)
{
    if (file.entrynum == 0 && file.file == root_number()) return root_flen() - kEntryLen;
    const uint8_t* h = GetFileHeader(file, entry);
    if (!h) return 0;
    const uint32_t len = load_be32(h);
    return len >= kEntryLen ? len - kEntryLen : 0;
}
