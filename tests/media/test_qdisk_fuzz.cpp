// Randomised robustness of the QL-format medium layer. Valid images of each kind (QL5A,
// QL5B, QLWA with nested directories and files of several groups) are damaged at random:
// bit flips, header fields set to awkward values, map entries and group links pointed
// anywhere (loops and links past the last group among them), directory lengths, first groups,
// sector tables, and the image file cut short. Each damaged image is opened, searched by
// name, read sector by sector, extended, truncated, flushed and closed. Images come from
// anywhere, so whatever the damage every call must come back promptly with a result or a
// QDOS error, the header geometry and the locked header and map entries must stay as they
// were, the free counts must stay within their totals, and nothing may be written outside
// the medium's own sectors.
//
// The images and the damage done to them are in qdisk_mutate.h, shared with the randomised
// test of files on these media.
//
// ZK_FUZZ_SECONDS sets the running time (default 3 s); ZK_FUZZ_SEED sets the seed, which is
// printed so that a failing run can be repeated; ZK_FUZZ_ROUND starts the run at the round
// that failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "media/directories.h"
#include "support/mount_dir.h"
#include "media/medium.h"
#include "media/qdisk_images.h"
#include "media/qdisk_mutate.h"
#include "time_scale.h"

namespace {

using namespace qdmut;

// A single call of the medium layer using more processor time than this is a hang, even under
// the sanitizers: the largest legitimate walk on these images is a few thousand steps. The
// thread's own processor time is measured, so a loaded machine does not make a slow call.
constexpr int64_t kCallLimitMs = 1500;
// A call that has not come back after this long never will: the watchdog ends the run.
constexpr auto kWatchdogLimit = std::chrono::seconds(60);
// Calls each phase of a round may make (bounds the loops of the test itself, not of the code
// tested).
constexpr int kStepBudget = 4000;

// ---------------------------------------------------------------------------------------
// One round: open, exercise, close, check.

class Round {
public:
    Round(std::mt19937_64& rng, const Sample& s, Progress& p) : rng_(rng), s_(s), progress_(p) {}

    std::string failure;  // empty while all is well
    bool opened = false;

    void run(const std::string& path, const std::vector<uint8_t>& image);

private:
    std::mt19937_64& rng_;
    const Sample& s_;
    Progress& progress_;
    FLP_FCB* fcb_ = nullptr;
    size_t written_ = 0;
    int steps_ = 0;
    int budget_ = kStepBudget;
    std::vector<uint8_t> geometry_;  // header bytes no operation may change
    long long total_ = 0;            // sectors the medium owns
    int spb_ = 1;

    uint32_t below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }
    bool chance(int one_in) { return below(static_cast<uint64_t>(one_in)) == 0; }
    bool spent() const { return steps_ >= budget_ || !failure.empty(); }
    void phase() { budget_ = steps_ + kStepBudget; }

    void fail(const std::string& why)
    {
        if (failure.empty()) failure = why;
    }

    template <class F>
    auto call(const char* what, F&& fn)
    {
        ++steps_;
        progress_.call = what;
        const int64_t t0 = thread_cpu_ns();
        progress_.started = now_ns();
        auto r = fn();
        progress_.started = 0;
        const int64_t ms = (thread_cpu_ns() - t0) / 1000000;
        if (ms > kCallLimitMs) fail(std::string(what) + " took " + std::to_string(ms) + " ms");
        return r;
    }

    // Geometry and identification: the bytes that no file operation writes.
    std::vector<uint8_t> geometry() const { return geometry_of(fcb_->qdh); }
    std::vector<uint8_t> geometry_of(const uint8_t* h) const
    {
        std::vector<uint8_t> g(h, h + 4);
        if (s_.wa) {
            g.insert(g.end(), h + 0x22, h + 0x24);  // sectors per group
            g.insert(g.end(), h + 0x2A, h + 0x2C);  // groups
            g.insert(g.end(), h + 0x2E, h + 0x30);  // header and map sectors
        } else {
            g.insert(g.end(), h + 0x18, h + 0x22);  // total, per track, per cylinder, per block
            g.insert(g.end(), h + 0x26, h + 0x28);  // skew
        }
        return g;
    }
    void record_geometry()
    {
        geometry_ = geometry();
        total_ = total_sectors();
        spb_ = sectors_per_block();
        if (total_ <= 0 || spb_ <= 0) fail("opened with " + std::to_string(total_) + " sectors");
    }

    // After every operation: geometry untouched, counts within totals, header and map
    // still in their locked entries, returned buffers inside the cache.
    void check_state(const char* after)
    {
        if (!failure.empty()) return;
        const uint8_t* h = fcb_->qdh;
        if (geometry() != geometry_) return fail(std::string("header geometry changed by ") + after);
        if (s_.wa ? load_be16(h + 0x2C) > load_be16(h + 0x2A) : load_be16(h + 0x14) > load_be16(h + 0x18))
            return fail(std::string("free count above the total after ") + after);
        for (uint32_t k = 0; k < fcb_->fatSectors; ++k)
            if (!fcb_->si[k].locked || fcb_->si[k].free || fcb_->si[k].logSector != static_cast<int>(k))
                return fail(std::string("map entry ") + std::to_string(k) + " replaced after " + after);
    }
    bool in_cache(const uint8_t* p, size_t len) const
    {
        const uint8_t* base = fcb_->buffer.data();
        return p >= base && p + len <= base + fcb_->buffer.size();
    }
    void check_sector(const uint8_t* p, const char* what)
    {
        if (p && (!in_cache(p, kSectorSize) || (p - fcb_->buffer.data()) % kSectorSize != 0))
            fail(std::string(what) + " returned a buffer outside the cache");
    }

    void exercise()
    {
        sweep_offsets();
        if (s_.wa) walk_chains();
        phase();
        std::vector<FileNum> found = search();
        phase();
        read_files(found);
        phase();
        write_paths(found);
        phase();
        if (!spent()) {
            call("FlushSectors", [] { return FlushSectors(); });
            check_state("FlushSectors");
        }
    }

    // Every offset the medium hands out lies inside its own sectors, and no two logical
    // sectors share a physical one (a write to one would land on the other).
    void sweep_offsets()
    {
        auto check = [&](long long n) {
            if (n > INT32_MAX || n < INT32_MIN) return -1LL;
            const long long off = sector_offset(static_cast<int>(n));
            if (off == -1) return off;
            if (off < 0 || off % kSectorSize != 0 || off + kSectorSize > total_ * kSectorSize) {
                fail("sector " + std::to_string(n) + " at offset " + std::to_string(off) + " of "
                     + std::to_string(total_) + " sectors");
                return -1LL;
            }
            return off / kSectorSize;
        };
        const long long sweep = std::min<long long>(total_ + 2, 70000);
        std::vector<int> owner(static_cast<size_t>(std::max<long long>(sweep, 0)), -1);
        for (long long n = -2; n < sweep && failure.empty(); ++n) {
            const long long phys = check(n);
            if (phys < 0 || phys >= sweep) continue;
            int& o = owner[static_cast<size_t>(phys)];
            if (o >= 0)
                fail("logical sectors " + std::to_string(o) + " and " + std::to_string(n) + " both at physical sector "
                     + std::to_string(phys));
            o = static_cast<int>(n);
        }
        for (int k = 0; k < 200; ++k) check(static_cast<long long>(rng_() % (static_cast<uint64_t>(total_) + 40)));
    }

    void walk_chains()
    {
        const int groups = static_cast<int>(load_be16(fcb_->qdh + 0x2A));
        const int starts[] = {static_cast<int>(load_be16(fcb_->qdh + 0x32)), root_number(), static_cast<int>(below(groups + 3)),
                              -1, 0, groups, groups + 1};
        for (int g : starts) {
            const int len = call("chain_length", [&] { return chain_length(g); });
            if (len > groups) fail("chain of " + std::to_string(len) + " groups among " + std::to_string(groups));
            const int next = call("group_link", [&] { return group_link(g); });
            if (next >= groups) fail("link " + std::to_string(next) + " past the last group");
        }
    }

    // A name in a buffer of exactly its own length, so that reading past it is seen.
    FileNum lookup(const std::string& name, bool dir_wanted, int* matched)
    {
        std::unique_ptr<char[]> exact(new char[name.size() ? name.size() : 1]);
        std::memcpy(exact.get(), name.data(), name.size());
        const std::string_view view(exact.get(), name.size());
        return call("FileNumber", [&] { return FileNumber(view, dir_wanted, matched); });
    }

    std::string random_name()
    {
        static const char letters[] = "abdsuxyl_eo_BDS_ 0\x7F\xFF";
        std::string n(below(40), 'a');
        for (char& c : n) c = chance(8) ? static_cast<char>(rng_()) : letters[below(sizeof letters - 1)];
        return n;
    }

    std::vector<FileNum> search()
    {
        std::vector<std::string> names = s_.names;
        for (const std::string& n : s_.names) {
            names.push_back(n + "_");
            names.push_back(n + "_" + random_name());
            names.push_back(n.substr(0, below(n.size() + 1)));
            std::string upper = n;
            for (char& c : upper) c = static_cast<char>(c ^ 0x20);
            names.push_back(upper);
        }
        for (int k = 0; k < 12; ++k) names.push_back(random_name());
        names.push_back("");
        names.push_back(std::string(36, 'd'));
        names.push_back("d_sub_x_y_z_q_r_s_t_u_v_w_x_y_z_a_b_c");

        std::vector<FileNum> found;
        std::set<std::tuple<int, int, int>> seen;
        for (const std::string& n : names) {
            if (spent()) break;
            for (bool dir_wanted : {false, true}) {
                int matched = -1;
                const FileNum f = lookup(n, dir_wanted, &matched);
                check_state("FileNumber");
                if (matched < 0 || static_cast<size_t>(matched) > n.size())
                    fail("FileNumber(\"" + n + "\") matched " + std::to_string(matched) + " characters");
                if ((f.file != 0 || f.entrynum >= 0) && seen.insert({f.dir, f.file, f.entrynum}).second)
                    found.push_back(f);
            }
        }
        // And file numbers no search would give.
        const int units = total_blocks();
        for (int k = 0; k < 4; ++k)
            found.push_back(FileNum{static_cast<int>(below(units + 2)) - 1, static_cast<int>(below(units + 4)) - 2,
                                    static_cast<int>(below(600)) - 2});
        found.push_back(FileNum{0, root_number(), 0});
        return found;
    }

    void read_files(const std::vector<FileNum>& files)
    {
        for (const FileNum& f : files) {
            if (spent()) return;
            call("qfLen", [&] { return qfLen(f, f.entrynum); });
            const uint8_t* h = call("GetFileHeader", [&] { return GetFileHeader(f, f.entrynum); });
            if (h && !in_cache(h, kEntryLen)) fail("GetFileHeader returned an entry outside the cache");
            check_state("GetFileHeader");
            const long long bound = std::min<long long>(total_ + 1, 300);
            for (long long n = 0; n < bound && !spent(); ++n) {
                uint8_t* p = call("GetFileSector", [&] { return GetFileSector(f, f.entrynum, static_cast<int>(n)); });
                check_sector(p, "GetFileSector");
                if (!p) {
                    if (current_medium.error == 0) fail("GetFileSector failed without an error");
                    break;
                }
                if (chance(10)) {  // what a write through a channel does to the sector
                    const uint8_t fill = static_cast<uint8_t>(rng_());
                    for (int k = static_cast<int>(below(kSectorSize)); k < kSectorSize; ++k) p[k] = fill ^ static_cast<uint8_t>(k);
                    call("PutSector", [&] {
                        PutSector(p);
                        return 0;
                    });
                }
                check_state("GetFileSector");
            }
        }
    }

    void write_paths(const std::vector<FileNum>& files)
    {
        const int units = total_blocks();
        for (int k = 0; k < 12 && !spent(); ++k) {
            FileNum f = files[below(files.size())];
            if (chance(4)) f.file = static_cast<int>(below(static_cast<uint64_t>(units) + 8)) - 2;  // a new or odd one
            switch (below(s_.wa ? 5 : 3)) {
            case 0: {
                const int block = static_cast<int>(below(40)) - 1;
                uint8_t* p = call("GetFreeBlock", [&] { return GetFreeBlock(f, f.entrynum, block); });
                check_sector(p, "GetFreeBlock");
                if (p) {
                    std::memset(p, 0, kEntryLen);
                    PutSector(p);
                } else if (current_medium.error == 0) {
                    fail("GetFreeBlock failed without an error");
                }
                check_state("GetFreeBlock");
                break;
            }
            case 1: {
                const int keep = static_cast<int>(below(static_cast<uint64_t>(spb_) * 8 + 2)) - 1;
                call("KillFileTail", [&] { return KillFileTail(f, f.entrynum, keep); });
                check_state("KillFileTail");
                break;
            }
            case 2:
                call("WriteBlock0", [] { return WriteBlock0(); });
                check_state("WriteBlock0");
                break;
            case 3: {  // a new file's first group, cleared as a creation clears it
                const int g = call("TakeFreeGroup", [] { return TakeFreeGroup(); });
                check_state("TakeFreeGroup");
                if (g < 0) break;
                if (g >= load_be16(fcb_->qdh + 0x2A)) fail("TakeFreeGroup gave group " + std::to_string(g));
                const long long first = static_cast<long long>(g) * spb_;
                if (first > INT32_MAX) {
                    fail("group " + std::to_string(g) + " starts past the last sector number");
                    break;
                }
                uint8_t* p = call("GetSector", [&] { return GetSector(static_cast<int>(first), FileNum{f.dir, g, 1}, 1); });
                check_sector(p, "GetSector");
                if (p) {
                    std::memset(p, 0, kEntryLen);
                    PutSector(p);
                }
                check_state("GetSector");
                break;
            }
            default:
                call("ReleaseChain", [&] { return ReleaseChain(f.file); });
                check_state("ReleaseChain");
                break;
            }
        }
    }

    // The image file did not grow, and nothing past the medium's own sectors changed.
    void check_file(const std::string& path, const std::vector<uint8_t>& image)
    {
        const std::vector<uint8_t> after = read_image(path);
        const size_t limit = std::min(std::max(s_.bytes.size(), s_.file_size),
                                      (written_ + kSectorSize - 1) / kSectorSize * kSectorSize);
        if (after.size() > limit)
            return fail("image grew from " + std::to_string(written_) + " to " + std::to_string(after.size()) + " bytes");
        const size_t own = static_cast<size_t>(std::min<long long>(total_ * kSectorSize, static_cast<long long>(after.size())));
        for (size_t i = own; i < std::min(after.size(), image.size()); ++i)
            if (after[i] != image[i])
                return fail("byte " + std::to_string(i) + " beyond the medium's " + std::to_string(total_)
                            + " sectors was written");
        // The header stays where it was read from, and what was written back opens again.
        if (after.size() < kSectorSize || geometry_of(after.data()) != geometry_)
            return fail("the header at the start of the image was overwritten");
        FLP_FCB* again = call("QFOpenImage", [&] { return QFOpenImage(path); });
        if (!again) return fail("the image written back no longer opens");
        call("QFCloseImage", [&] {
            QFCloseImage(again);
            return 0;
        });
    }
};

void Round::run(const std::string& path, const std::vector<uint8_t>& image)
{
    written_ = image.size();
    qdimg::write_file(path, image);
    // A large image is written as its start and a hole that reads as zeros.
    if (s_.file_size > image.size() && image.size() == s_.bytes.size()) {
        if (::truncate(path.c_str(), static_cast<off_t>(s_.file_size)) != 0) return fail("could not extend the image");
        written_ = s_.file_size;
    }
    FLP_FCB* f = call("QFOpenImage", [&] { return QFOpenImage(path); });
    if (!f) return;
    opened = true;
    current_medium.fcb = f;
    fcb_ = f;
    record_geometry();
    exercise();
    call("QFCloseImage", [&] {
        QFCloseImage(f);
        return 0;
    });
    current_medium.fcb = nullptr;
    fcb_ = nullptr;
    check_file(path, image);
}

// A QLWA disk of 81920 sectors, as large as the hard-disk images users keep: only there do
// map-sector counts of 0x8000 and more fit the medium. Its first 256 KB (all its files) are kept; the image
// file is that and a hole.
Sample large_sample()
{
    Sample s = qlwa_sample(4, 20480);
    s.kind = "QLWA large";
    s.file_size = s.bytes.size();
    s.bytes.resize(256 * 1024);
    return s;
}

// Every header word the medium layer reads, at each of its boundaries, on every kind of
// image: each image opens or is refused, and what opens is read, written, flushed and closed
// with the same checks as the randomised rounds.
TEST(QDiskFuzz, EveryHeaderFieldAtItsBoundaries)
{
    const std::vector<Sample> samples = {floppy_sample(false), floppy_sample(true), qlwa_sample(2, 600),
                                         qlwa_sample(1, 700), large_sample()};
    MountDir dir;
    const std::string path = dir.outside() + "edge.img";
    Progress progress;
    int rounds = 0, opened = 0;
    std::string failures;
    for (const Sample& s : samples) {
        for (const Field& f : header_fields(s)) {
            // On the large disk the counts, which only there reach past a signed word.
            if (s.file_size && f.offset != 0x2A && f.offset != 0x2C && f.offset != 0x2E) continue;
            for (unsigned v : boundary_values(f.fits)) {
                std::vector<uint8_t> image = s.bytes;
                const size_t at = s.at(f.offset);
                image[at] = static_cast<uint8_t>(v >> 8);
                image[at + 1] = static_cast<uint8_t>(v);
                std::mt19937_64 rng(static_cast<uint64_t>(rounds));
                Round r(rng, s, progress);
                {
                    QuietStdout quiet;
                    r.run(path, image);
                }
                ++rounds;
                opened += r.opened;
                if (!r.failure.empty() || current_medium.fcb) {
                    char what[64];
                    std::snprintf(what, sizeof what, "%s word 0x%zX = 0x%X: ", s.kind, f.offset, v);
                    failures += what + (r.failure.empty() ? std::string("a medium was left current") : r.failure) + "\n";
                    current_medium.fcb = nullptr;
                }
            }
        }
    }
    std::printf("qdisk header edges: %d rounds, %d opened\n", rounds, opened);
    EXPECT_EQ(failures, "");
    EXPECT_GT(opened, rounds / 4);
}

TEST(QDiskFuzz, DamagedImagesGiveErrorsNeverFaults)
{
    const double seconds = static_cast<double>(env_number("ZK_FUZZ_SECONDS", 3));
    const uint64_t seed = env_number("ZK_FUZZ_SEED", static_cast<uint64_t>(std::random_device{}()) << 32 ^ now_ns());
    std::printf("qdisk fuzz: seed %llu (ZK_FUZZ_SEED to repeat), %.0f s\n", static_cast<unsigned long long>(seed), seconds);
    std::fflush(stdout);

    const std::vector<Sample> samples = {floppy_sample(false), floppy_sample(true), qlwa_sample(2, 600),
                                         qlwa_sample(1, 700)};
    MountDir dir;
    const std::string path = dir.outside() + "fuzz.img";

    Progress progress;
    std::thread watchdog([&] {
        while (!progress.done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int64_t t = progress.started;
            if (t != 0 && now_ns() - t > std::chrono::duration_cast<std::chrono::nanoseconds>(test_time::scaled(kWatchdogLimit)).count()) {
                std::fprintf(stderr, "qdisk fuzz: %s has not returned for %lld s in %s\n", progress.call.load(),
                             static_cast<long long>(test_time::scaled(kWatchdogLimit).count() / 1000), progress.get_round().c_str());
                std::abort();  // a hang: the seed and round above repeat it
            }
        }
    });

    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const uint64_t first_round = env_number("ZK_FUZZ_ROUND", 0);
    uint64_t rounds = 0, opened = 0;
    std::string failure;
    // Every kind of image at least once, however short the time.
    while ((rounds < samples.size() || Clock::now() < end) && failure.empty()) {
        std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                         static_cast<uint32_t>(first_round + rounds)};
        std::mt19937_64 rng(seq);
        const Sample& s = samples[(first_round + rounds) % samples.size()];
        std::vector<uint8_t> image = s.bytes;
        std::ostringstream log;
        Damage(rng, s, image).apply(log);
        const std::string what = "ZK_FUZZ_SEED=" + std::to_string(seed) + " ZK_FUZZ_ROUND="
                                 + std::to_string(first_round + rounds) + ", " + s.kind + log.str();
        progress.set_round(what);
        Round r(rng, s, progress);
        {
            QuietStdout quiet;
            r.run(path, image);
        }
        if (current_medium.fcb) failure = "a medium was left current";
        if (!r.failure.empty()) failure = r.failure + " (" + what + ")";
        opened += r.opened;
        ++rounds;
    }
    progress.done = true;
    watchdog.join();
    std::printf("qdisk fuzz: %llu rounds, %llu opened\n", static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(opened));
    EXPECT_EQ(failure, "");
    EXPECT_GT(opened, 0u);
}

}  // namespace
