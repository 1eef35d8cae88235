// Undamaged QL-format medium images of each kind (QL5A, QL5B, QLWA with nested directories
// and files of several groups) and the damage done to them at random: bit flips, header
// fields set to awkward values, map entries and group links pointed anywhere, directory
// lengths, first groups, sector tables, and the image file cut short. Shared by the
// randomised tests of the medium layer and of the file level above it, with the helpers both
// need: standard output silenced, the call in progress for a watchdog, the image read back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "media/qdisk_images.h"

namespace qdmut {

using Clock = std::chrono::steady_clock;
using qdimg::entry;

// ---------------------------------------------------------------------------------------
// The undamaged images.

struct Sample {
    const char* kind;
    bool wa;
    std::vector<uint8_t> bytes;             // the image file
    std::vector<std::string> names;         // names of its files and directories
    std::vector<int> phys;                  // logical sector -> physical sector
    std::vector<size_t> header_words;       // logical byte offsets of header words worth damaging
    std::vector<size_t> entries;            // logical byte offsets of directory entries
    std::vector<std::vector<int>> chains;   // QLWA: the chains of its files and directories
    int map_entries = 0;                    // floppy blocks or QLWA groups
    size_t file_size = 0;                   // the image file's size when bytes holds only its start

    size_t at(size_t logical_byte) const
    {
        return static_cast<size_t>(phys[logical_byte / 512]) * 512 + logical_byte % 512;
    }
};

// A header word and the largest value that still fits the image in it (a count of sectors
// no more than the image has, a group number below the groups, ...).
struct Field {
    size_t offset;
    unsigned fits;
};

// Every word of the header that the medium layer reads, with its largest fitting value.
inline std::vector<Field> header_fields(const Sample& s)
{
    const size_t bytes = s.file_size ? s.file_size : s.bytes.size();
    const unsigned sectors = static_cast<unsigned>(std::min<size_t>(bytes / 512, 0xFFFF));
    const unsigned units = static_cast<unsigned>(s.map_entries);
    if (s.wa)
        return {{0x04, 20},         {0x22, sectors / std::max(units, 1u)}, {0x2A, std::min(0xFFFFu, sectors)},
                {0x2C, units},      {0x2E, sectors}, {0x32, units - 1},  {0x34, units - 1},
                {0x36, static_cast<unsigned>(std::min<size_t>(bytes >> 16, 0xFFFF))},
                {0x38, 0xFFC0}};
    const bool hd = s.phys.size() > 1440;
    return {{0x14, sectors}, {0x18, sectors}, {0x1A, hd ? 18u : 9u}, {0x1C, hd ? 36u : 18u}, {0x20, sectors},
            {0x22, sectors},  {0x24, 512},     {0x26, hd ? 18u : 9u}};
}

// The values every field is tried with: the edges of a word, of a signed word and of what fits.
inline std::vector<unsigned> boundary_values(unsigned fits) { return {0, 1, fits, 0x7FFF, 0x8000, 0xFFFF}; }

// Logical byte offset of byte `pos` of a file whose allocation units are `units`.
inline size_t stream_at(const std::vector<int>& units, int per_unit, size_t pos)
{
    const size_t unit = static_cast<size_t>(per_unit) * 512;
    return static_cast<size_t>(units[pos / unit]) * unit + pos % unit;
}

// A floppy with one directory of several files, some scattered over the medium. The
// directory of the high-density one lies in the sectors that the doubled map count holds.
inline Sample floppy_sample(bool hd)
{
    const int total = hd ? 2880 : 1440;
    qdimg::Floppy fl(hd, total, 3, hd ? 2 : 5);
    const int blocks = total / 3;
    const std::vector<int> dir_blocks = hd ? std::vector<int>{2, 40} : std::vector<int>{1, 30};
    fl.add_file(0, dir_blocks);
    struct F { const char* name; std::vector<int> blocks; uint32_t data; };
    const std::vector<F> files = {
        {"boot", {3, 4}, 2000},
        {"prog_bas", {10, 5, 200}, 4000},
        {"data_dat", {(blocks - 1) & ~1}, 100},
        {"empty", {6}, 0},
        {"a_b_c", {7, 8, 9, 11, 12}, 7000},
    };
    std::vector<std::vector<uint8_t>> es;
    Sample s{hd ? "QL5B" : "QL5A", false, {}, {}, {}, {}, {}, {}, blocks};
    for (size_t i = 0; i < files.size(); ++i) {
        fl.add_file(static_cast<int>(i + 1), files[i].blocks);
        es.push_back(entry(files[i].name, 64 + files[i].data));
        s.names.push_back(files[i].name);
    }
    // Room for 40 entries: the directory reaches into its second block.
    for (int i = 0; i < 34; ++i) es.push_back(std::vector<uint8_t>(64, 0));
    qdimg::write_directory(fl.logical, dir_blocks, 3, es);
    fl.set_dir_length(static_cast<uint32_t>(es.size() + 1) * 64);
    s.bytes = fl.image();
    for (int n = 0; n < total; ++n) s.phys.push_back(fl.physical(n));
    s.header_words = {0x14, 0x18, 0x1A, 0x1C, 0x20, 0x22, 0x24, 0x26};
    for (size_t i = 1; i <= es.size(); ++i) s.entries.push_back(stream_at(dir_blocks, 3, i * 64));
    return s;
}

// A QLWA disk with directories inside directories, files of several groups and a root of
// two groups. With one sector per group the header and map fill groups 0 to 2, so links that
// lead to groups 1 and 2 point into the map.
inline Sample qlwa_sample(int spg, int groups)
{
    qdimg::Winchester w(spg, groups);
    const int first = (w.map_sectors + spg - 1) / spg;  // first group after the map
    auto g = [&](int k) { return first + k; };
    const std::vector<std::vector<int>> chains = {
        {g(3), g(4)},                        // root, two groups
        {g(10), g(11), g(40), g(12)},        // boot
        {g(20)},                             // directory d
        {g(21), g(60), g(22)},               // d_data
        {g(30), g(31)},                      // directory d_sub
        {g(50), g(51), g(52), g(53), g(54)}, // d_sub_deep
        {g(70)},                             // directory d_sub_x
        {g(71), g(72)},                      // d_sub_x_y
        {g(80)},                             // last
    };
    for (const auto& c : chains) w.add_chain(c);
    const size_t unit = static_cast<size_t>(spg) * 512;
    auto len_of = [&](size_t k, uint32_t short_by) { return static_cast<uint32_t>(chains[k].size() * unit - short_by); };
    // Root: boot, d, last and spare entries enough to reach into its second group.
    const int root_entries = static_cast<int>(unit / 64) + 3;
    std::vector<std::vector<uint8_t>> root = {entry("boot", len_of(1, 100), 0, chains[1][0]),
                                              entry("d", 4 * 64, 0xFF, chains[2][0])};
    while (static_cast<int>(root.size()) < root_entries - 2) root.push_back(std::vector<uint8_t>(64, 0));
    root.push_back(entry("last", 64 + 300, 0, chains[8][0]));
    w.set_root(chains[0][0], static_cast<uint32_t>(root.size() + 1) * 64);
    qdimg::write_directory(w.img, chains[0], spg, root);
    qdimg::write_directory(w.img, chains[2], spg,
                           {entry("d_data", len_of(3, 7), 0, chains[3][0]), entry("d_sub", 4 * 64, 0xFF, chains[4][0]),
                            std::vector<uint8_t>(64, 0)});
    qdimg::write_directory(w.img, chains[4], spg,
                           {entry("d_sub_deep", len_of(5, 1), 0, chains[5][0]),
                            entry("d_sub_x", 2 * 64, 0xFF, chains[6][0]), std::vector<uint8_t>(64, 0)});
    qdimg::write_directory(w.img, chains[6], spg, {entry("d_sub_x_y", len_of(7, 300), 0, chains[7][0])});

    Sample s{"QLWA", true, w.img, {"boot", "d", "d_data", "d_sub", "d_sub_deep", "d_sub_x", "d_sub_x_y", "last"},
             {}, {0x22, 0x2A, 0x2C, 0x2E, 0x32, 0x34, 0x36, 0x38, 0x04}, {}, chains, groups};
    for (int n = 0; n < groups * spg; ++n) s.phys.push_back(n);
    const std::vector<std::pair<size_t, size_t>> dirs = {{0, root.size()}, {2, 3}, {4, 3}, {6, 1}};
    for (auto [k, count] : dirs)
        for (size_t i = 1; i <= count; ++i) s.entries.push_back(stream_at(chains[k], spg, i * 64));
    return s;
}

// ---------------------------------------------------------------------------------------
// Damage.

class Damage {
public:
    Damage(std::mt19937_64& rng, const Sample& s, std::vector<uint8_t>& b) : rng_(rng), s_(s), b_(b) {}

    uint32_t below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }
    bool chance(int one_in) { return below(static_cast<uint64_t>(one_in)) == 0; }

    void apply(std::ostringstream& log)
    {
        const int count = 1 + static_cast<int>(below(4));
        for (int k = 0; k < count; ++k) one(log);
        if (chance(6)) {
            const size_t len = chance(2) ? below(b_.size() / 512 + 1) * 512 : below(b_.size());
            b_.resize(len);
            log << " cut@" << len;
        }
    }

private:
    std::mt19937_64& rng_;
    const Sample& s_;
    std::vector<uint8_t>& b_;

    void put8(size_t logical, uint8_t v)
    {
        const size_t p = s_.at(logical);
        if (p < b_.size()) b_[p] = v;
    }
    void put16(size_t logical, unsigned v)
    {
        put8(logical, static_cast<uint8_t>(v >> 8));
        put8(logical + 1, static_cast<uint8_t>(v));
    }
    void put32(size_t logical, uint32_t v)
    {
        put16(logical, v >> 16);
        put16(logical + 2, v & 0xFFFF);
    }
    unsigned get16(size_t logical) const { return load_be16(&b_[s_.at(logical)]); }

    // Values that sit on the edges of what a field may hold.
    unsigned awkward16(unsigned orig, unsigned limit)
    {
        const unsigned v[] = {0, 1, 2, 3, orig - 1, orig + 1, orig * 2, orig / 2, limit - 1, limit, limit + 1,
                              0x7FFF, 0x8000, 0xFFFF, 0xFFFE, below(0x10000), below(limit + 2), 0x1000, 0xF80};
        return v[below(std::size(v))] & 0xFFFF;
    }
    uint32_t awkward32(uint32_t orig, uint32_t limit)
    {
        const uint32_t v[] = {0, 1, 63, 64, 65, 100, 128, orig + 64, orig * 2, orig - 64, limit, limit - 64, limit + 64,
                              0x7FFFFFC0u, 0x80000000u, 0xFFFFFFC0u, 0xFFFFFFFFu, below(limit + 1) & ~63u,
                              static_cast<uint32_t>(rng_())};
        return v[below(std::size(v))];
    }

    void one(std::ostringstream& log)
    {
        const unsigned limit = static_cast<unsigned>(s_.map_entries);
        switch (below(13)) {
        case 12: {  // a header word at one of its boundaries
            const std::vector<Field> fields = header_fields(s_);
            const Field& f = fields[below(fields.size())];
            const std::vector<unsigned> values = boundary_values(f.fits);
            const unsigned v = values[below(values.size())] & 0xFFFF;
            put16(f.offset, v);
            log << " edge" << std::hex << f.offset << "=" << v << std::dec;
            break;
        }
        case 0: {  // a bit anywhere, mostly in the header and map
            const size_t p = chance(2) ? below(std::min<size_t>(b_.size(), 4 * 512)) : below(b_.size());
            b_[p] ^= static_cast<uint8_t>(1u << below(8));
            log << " bit@" << p;
            break;
        }
        case 1: {  // a random byte in the header and map sectors
            const size_t p = below(3 * 512);
            put8(p, static_cast<uint8_t>(rng_()));
            log << " byte@" << p;
            break;
        }
        case 2: {  // a header word: geometry, counts, directory length, chain heads
            const size_t o = s_.header_words[below(s_.header_words.size())];
            const unsigned v = awkward16(get16(o), o == 0x1A || o == 0x1C || o == 0x20 || o == 0x22 ? 40 : limit);
            put16(o, v);
            log << " hw" << std::hex << o << "=" << v << std::dec;
            break;
        }
        case 3:
        case 4: {  // a map entry or group link
            const int i = static_cast<int>(chance(3) ? below(8) : below(limit));
            if (s_.wa) {
                const unsigned v[] = {0, static_cast<unsigned>(i), static_cast<unsigned>(i) - 1, 1, 2, limit - 1,
                                      limit, limit + 1, 0xFFFF, below(limit)};
                const unsigned link = v[below(std::size(v))] & 0xFFFF;
                put16(0x40 + 2 * static_cast<size_t>(i), link);
                log << " link" << i << "=" << link;
            } else {
                const uint32_t files[] = {0, 1, 2, 5, 6, 0xF80, 0xFFF, below(0x1000)};
                uint32_t v = files[below(std::size(files))] << 12 | (chance(2) ? below(6) : below(0x1000));
                if (chance(3)) v = 0xFD0000 | below(0x10000);
                const size_t o = 0x60 + 3 * static_cast<size_t>(i);
                put8(o, static_cast<uint8_t>(v >> 16));
                put8(o + 1, static_cast<uint8_t>(v >> 8));
                put8(o + 2, static_cast<uint8_t>(v));
                log << " map" << i << "=" << std::hex << v << std::dec;
            }
            break;
        }
        case 5: {  // a chain made to loop, or to leave the medium, part way along
            if (!s_.wa) {
                put8(0x60 + 3 * static_cast<size_t>(below(limit)), 0xFD);
                log << " freed";
                break;
            }
            const auto& c = s_.chains[below(s_.chains.size())];
            const size_t k = below(c.size());
            const int to = chance(2) ? c[below(k + 1)] : static_cast<int>(limit + below(3));
            put16(0x40 + 2 * static_cast<size_t>(c[k]), static_cast<unsigned>(to));
            log << " chain" << c[k] << "->" << to;
            break;
        }
        case 6: {  // a directory entry's length
            const size_t e = s_.entries[below(s_.entries.size())];
            const uint32_t total = static_cast<uint32_t>(s_.phys.size()) * 512;
            const uint32_t v = awkward32(load_be32(&b_[std::min(s_.at(e), b_.size() - 4)]), total);
            put32(e, v);
            log << " len@" << e << "=" << v;
            break;
        }
        case 7: {  // a directory entry's first group, type or name length
            const size_t e = s_.entries[below(s_.entries.size())];
            switch (below(3)) {
            case 0: put16(e + 58, awkward16(0, limit)); log << " grp@" << e; break;
            case 1: put8(e + 5, chance(2) ? 0xFF : static_cast<uint8_t>(rng_())); log << " type@" << e; break;
            default: put16(e + 14, awkward16(4, 36)); log << " nlen@" << e; break;
            }
            break;
        }
        case 8: {  // the root: its group, its length (QLWA) or the directory length (floppies)
            if (s_.wa) {
                if (chance(2)) put16(0x34, awkward16(get16(0x34), limit));
                else put32(0x36, awkward32(0, limit * 512u));
            } else {
                put16(0x22, awkward16(0, 40));
                put16(0x24, chance(2) ? below(9) * 64 : below(0x10000));
            }
            log << " root";
            break;
        }
        case 9: {  // the sector table, or the free chain head
            if (s_.wa) {
                put16(0x32, awkward16(get16(0x32), limit));
                log << " free";
            } else {
                const size_t i = below(36);
                if (chance(2)) {  // two entries swapped: still a permutation
                    const size_t j = below(s_.phys.size() > 1440 ? 36 : 18), k = below(3);
                    const uint8_t t = b_[s_.at(0x28 + j)];
                    put8(0x28 + j, b_[s_.at(0x28 + k)]);
                    put8(0x28 + k, t);
                    log << " swap" << j << "," << k;
                } else {
                    put8(0x28 + i, static_cast<uint8_t>(chance(2) ? rng_() : below(20) | (chance(2) ? 0x80 : 0)));
                    log << " table" << i;
                }
            }
            break;
        }
        case 11: {  // a geometry that still hangs together: other units, a larger map
            if (s_.wa) {
                const unsigned groups[] = {limit + 1, limit * 2, 4096, 0xFFFF, limit / 2};
                const unsigned g = groups[below(std::size(groups))];
                put16(0x2A, g);
                put16(0x2E, (0x40 + 2 * g + 511) / 512);
                if (chance(3)) put16(0x22, 1 + below(8));
                log << " groups=" << g;
            } else {
                const unsigned totals[] = {720, 1440, 1437, 2880, 4000, 0xFFFF};
                const unsigned t = totals[below(std::size(totals))];
                const unsigned tracks[] = {5, 8, 9, 10, 18}, cylinders[] = {9, 10, 18, 20, 36};
                if (chance(2)) {
                    put16(0x18, t);
                    put16(0x20, 1 + below(6));
                    log << " total=" << t;
                } else {
                    const unsigned spt = tracks[below(std::size(tracks))], spc = cylinders[below(std::size(cylinders))];
                    put16(0x1A, spt);
                    put16(0x1C, spc);
                    log << " tracks=" << spt << "/" << spc;
                }
            }
            break;
        }
        default: {  // a run of random bytes in a directory sector
            const size_t e = s_.entries[below(s_.entries.size())];
            for (int k = 0; k < 8; ++k) put8(e + below(64), static_cast<uint8_t>(rng_()));
            log << " entry@" << e;
            break;
        }
        }
    }
};

// ---------------------------------------------------------------------------------------
// Helpers of a run.

// Standard output off while the damaged media are opened: a refused medium reports itself
// there, thousands of times in a run.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, 1);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// What the watchdog thread looks at: the call in progress and when it began.
struct Progress {
    std::atomic<int64_t> started{0};  // steady-clock nanoseconds, 0 while no call runs
    std::atomic<const char*> call{""};
    std::atomic<bool> done{false};

    void set_round(std::string r)
    {
        std::lock_guard<std::mutex> lock(m);
        round = std::move(r);
    }
    std::string get_round()
    {
        std::lock_guard<std::mutex> lock(m);
        return round;
    }

private:
    std::mutex m;
    std::string round;  // seed, round and damage of the round in progress
};

inline std::vector<uint8_t> read_image(const std::string& path)
{
    std::vector<uint8_t> b;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return b;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        b.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < b.size()) {
            const ssize_t r = ::read(fd, b.data() + got, b.size() - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        b.resize(got);
    }
    ::close(fd);
    return b;
}

inline int64_t thread_cpu_ns()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

inline uint64_t env_number(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return std::strtoull(v, nullptr, 0);
}

}  // namespace qdmut
