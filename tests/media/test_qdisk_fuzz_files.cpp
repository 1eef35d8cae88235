// Randomised robustness of files on QL-format media. The damaged images of the medium test
// are served on a drive, and random sequences of what QDOS asks of the directory driver run
// on them: opens with every access key and deletions, of names on the image, of names
// leading on from them and of new ones; every input/output operation on the open channels
// with counts and positions huge, negative and on the edges of sectors, and buffers anywhere
// in the 16 MB address space, in ROM and at its very top among them; closes; and now and
// then the idle medium let go, so that the next operation loads it afresh from what was
// written back.
//
// Whatever the damage, each call comes back promptly with 0 or an error code, the free
// counts stay within their totals, every channel closes, and the image file neither grows
// nor changes past the medium's own sectors.
//
// ZK_FUZZ_SECONDS sets the running time (default 3 s); ZK_FUZZ_SEED sets the seed, which is
// printed so that a failing run can be repeated; ZK_FUZZ_ROUND starts the run at the round
// that failed.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/files.h"
#include "media/idle_release.h"
#include "media/qdisk_channels.h"
#include "media/qdisk_mutate.h"
#include "time_scale.h"

namespace {

using namespace qdchan;
using namespace qdmut;

// A single operation using more processor time than this is a hang, even under the
// sanitizers: the largest legitimate one (a save that fills a high-density floppy) takes a
// few thousand sector operations. The thread's own processor time is measured.
constexpr int64_t kCallLimitMs = 2000;
// A call that has not come back after this long never will: the watchdog ends the run.
constexpr auto kWatchdogLimit = std::chrono::seconds(60);
// Channel blocks the test uses at once (0x100 apart from kChanBase).
constexpr int kSlots = 40;
constexpr uint32_t kSlotsEnd = kChanBase + 0x100 * kSlots;

// What a call may give in D0: success, a QDOS error, or the medium's own codes for no medium
// and a block missing from the map.
bool allowed_code(int32_t d0) { return d0 == 0 || (d0 >= -21 && d0 <= -1) || d0 == kErrNoMedium || d0 == kErrNotMapped; }

// Whether bytes [a, a + n) of the 24-bit address space, wrapping at its top, meet the
// test's own channel blocks.
bool meets_channels(uint32_t a, uint64_t n)
{
    a &= kAddressMask;
    n = std::min<uint64_t>(n, kAddressMask + 1ull);
    const uint64_t end = static_cast<uint64_t>(a) + n;
    auto meets = [](uint64_t from, uint64_t to) { return from < kSlotsEnd && to > kChanBase; };
    return meets(a, std::min<uint64_t>(end, kAddressMask + 1ull)) || (end > kAddressMask + 1ull && meets(0, end - kAddressMask - 1));
}

// The round in progress, told when a sanitizer ends the run, so that it can be repeated.
Progress* dying_progress = nullptr;
void tell_round()
{
    if (dying_progress) std::fprintf(stderr, "qdisk file fuzz: ended in %s\n", dying_progress->get_round().c_str());
}

}  // namespace

// Present when the test runs under a sanitizer.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

class FileFuzz : public QDiskChannel {
protected:
    std::mt19937_64* rng = nullptr;
    Progress* progress = nullptr;
    std::string failure;
    uint64_t opened = 0, operations = 0;
    int64_t longest_ms = 0;        // processor time of the slowest call
    std::vector<uint8_t> written;  // the damaged image as the round wrote it
    long long own_bytes = -1;      // bytes of the medium's own sectors, once it has loaded
    const Sample* sample = nullptr;
    const FLP_FCB* loaded = nullptr;  // the medium the geometry below was taken from
    std::vector<uint8_t> geometry;

    uint32_t below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>((*rng)() % n); }
    bool chance(int one_in) { return below(static_cast<uint64_t>(one_in)) == 0; }
    void fail(const std::string& why)
    {
        if (failure.empty()) failure = why;
    }

    template <class F>
    auto timed(const char* what, F&& fn)
    {
        ++operations;
        progress->call = what;
        const int64_t t0 = thread_cpu_ns();
        progress->started = now_ns();
        auto r = fn();
        progress->started = 0;
        const int64_t ms = (thread_cpu_ns() - t0) / 1000000;
        if (ms > kCallLimitMs) fail(std::string(what) + " took " + std::to_string(ms) + " ms");
        longest_ms = std::max(longest_ms, ms);
        return r;
    }

    // The bytes of the header that no file operation writes: identification, geometry and
    // (floppies) the sector table, by which every other sector is found.
    static std::vector<uint8_t> geometry_of(const FLP_FCB* m)
    {
        const uint8_t* h = m->qdh;
        std::vector<uint8_t> g(h, h + 4);
        if (m->DiskType == qlwa) {
            g.insert(g.end(), h + 0x22, h + 0x24);  // sectors per group
            g.insert(g.end(), h + 0x2A, h + 0x2C);  // groups
            g.insert(g.end(), h + 0x2E, h + 0x30);  // header and map sectors
        } else {
            g.insert(g.end(), h + 0x18, h + 0x22);  // total, per track, per cylinder, per block
            g.insert(g.end(), h + 0x26, h + 0x4C);  // skew and sector table
        }
        return g;
    }

    // After every call: the loaded medium's geometry as it was loaded, its free counts within
    // their totals.
    void check_medium(const std::string& after)
    {
        const FLP_FCB* m = medium();
        if (!m || !m->qdh) return;
        if (m != loaded) {  // loaded (again) since the last call
            loaded = m;
            geometry = geometry_of(m);
            FLP_FCB* saved = current_medium.fcb;
            current_medium.fcb = const_cast<FLP_FCB*>(m);
            if (own_bytes < 0) own_bytes = static_cast<long long>(total_sectors()) * kSectorSize;
            current_medium.fcb = saved;
        } else if (geometry_of(m) != geometry) {
            fail("header geometry changed by " + after);
        }
        const uint8_t* h = m->qdh;
        const bool wa = m->DiskType == qlwa;
        if (wa ? load_be16(h + 0x2C) > load_be16(h + 0x2A) : load_be16(h + 0x14) > load_be16(h + 0x18))
            fail("free count above the total after " + after);
        if (m->file_count < 0) fail("channel count below zero after " + after);
    }

    // The bytes of the medium's own sectors as the header of the image `b` gives them (a
    // medium that loads and is let go within one call is never seen loaded): floppies their
    // total sectors, QLWA disks groups x sectors per group, cartridges all their records.
    static long long own_bytes_in(const std::vector<uint8_t>& b)
    {
        if (b.size() < 0x30) return 0;
        if (b[0] != 'Q' || b[1] != 'L') return static_cast<long long>(b.size());
        if (b[2] == 'W') return static_cast<long long>(load_be16(b.data() + 0x2A)) * load_be16(b.data() + 0x22) * kSectorSize;
        return static_cast<long long>(load_be16(b.data() + 0x18)) * kSectorSize;
    }

    // The image file did not grow (a cut one may be completed to its last sector), and
    // nothing past the medium's own sectors changed.
    void check_file(const std::string& when)
    {
        if (own_bytes < 0) own_bytes = own_bytes_in(written);
        const std::vector<uint8_t> after = read_image(path);
        const size_t limit = std::min(sample->bytes.size(), (written.size() + kSectorSize - 1) / kSectorSize * kSectorSize);
        if (after.size() > limit)
            return fail("image grew from " + std::to_string(written.size()) + " to " + std::to_string(after.size())
                        + " bytes " + when);
        const size_t own = static_cast<size_t>(std::clamp<long long>(own_bytes, 0, static_cast<long long>(after.size())));
        for (size_t i = own; i < std::min(after.size(), written.size()); ++i)
            if (after[i] != written[i])
                return fail("byte " + std::to_string(i) + " beyond the medium's " + std::to_string(own_bytes)
                            + " bytes was written " + when);
    }

    // Names: those on the image, names leading on from them, new ones, odd ones.
    std::string random_name()
    {
        static const char letters[] = "abdsuxyl_eo_BDS_ 0\x7F\xFF";
        std::string n(below(20), 'a');
        for (char& c : n) c = chance(8) ? static_cast<char>((*rng)()) : letters[below(sizeof letters - 1)];
        return n;
    }
    std::string pick_name()
    {
        const std::string& known = sample->names[below(sample->names.size())];
        std::string n;
        switch (below(6)) {
        case 0:
        case 1: n = known; break;
        case 2: n = known + "_" + random_name(); break;
        case 3: n = known + "_"; break;
        case 4: n = random_name(); break;
        default: {
            n = known;
            for (char& c : n)
                if (chance(2)) c = static_cast<char>(c ^ 0x20);
            if (chance(3)) n = std::string(chance(2) ? 36 : below(37), 'd');
            break;
        }
        }
        if (n.size() > chan::kMaxName) n.resize(chan::kMaxName);
        return n;
    }

    int32_t awkward_count()
    {
        const int32_t v[] = {0, 1, 2, -1, -2, 63, 64, 65, 511, 512, 513, 1535, 1536, 2048, 0x7FFF, 0x8000, 0xFFFF,
                             0x10000, 0x10001, INT32_MAX, INT32_MIN, INT32_MAX - 63, -512,
                             static_cast<int32_t>(below(4000)), static_cast<int32_t>((*rng)())};
        return v[below(std::size(v))];
    }
    uint32_t awkward_address()
    {
        const uint32_t v[] = {0, 1, 0x1FFFF, 0x1FFF0, below(0x20000), 0x20000, kBuf, kSrc, kDst, 0xFFFFFF, 0xFFFFF0,
                              0xFFFFC0, 0x1000000 - below(0x2000), static_cast<uint32_t>(bus.ram_top) - below(0x800),
                              static_cast<uint32_t>(bus.ram_top), below(0x1000000), static_cast<uint32_t>((*rng)())};
        return v[below(std::size(v))];
    }
    // How far into memory the operation may store from A1 with these counts.
    static uint64_t stores(int op, int32_t d2)
    {
        switch (op) {
        case 0x02:
        case 0x03: return static_cast<uint16_t>(d2);
        case 0x45: return 10;
        case 0x47:
        case 0x4F: return 64;
        case 0x48: return static_cast<uint32_t>(d2);
        default: return 0;
        }
    }

    int free_slot() const
    {
        for (int s = 0; s < kSlots; ++s)
            if (std::find(open_channels.begin(), open_channels.end(), kChanBase + 0x100u * static_cast<uint32_t>(s))
                == open_channels.end())
                return s;
        return -1;
    }

    void do_open()
    {
        const int slot = free_slot();
        if (slot < 0) return do_close();
        const int keys[] = {0, 1, 2, 3, 4, -1, 0, 2, 3};
        const int key = keys[below(std::size(keys))];
        const std::string name = pick_name();
        next_block = slot;
        const int32_t d0 = timed("open", [&] { return open(name, key); });
        if (!allowed_code(d0)) fail("open of \"" + name + "\" key " + std::to_string(key) + " gave " + std::to_string(d0));
        if (d0 == 0 && key != -1) ++opened;
        check_medium("open of \"" + name + "\" key " + std::to_string(key));
    }

    void do_io()
    {
        if (open_channels.empty()) return do_open();
        const uint32_t ch = open_channels[below(open_channels.size())];
        static const int ops[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x40, 0x41, 0x42, 0x43, 0x44,
                                  0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
        const int op = chance(30) ? static_cast<int>(below(0x100)) : ops[below(std::size(ops))];
        const int32_t d1 = awkward_count(), d2 = awkward_count();
        uint32_t a1 = awkward_address();
        for (int k = 0; k < 8 && meets_channels(a1, stores(op, d2)); ++k) a1 = awkward_address();
        if (meets_channels(a1, stores(op, d2))) a1 = kDst;
        const int32_t d0 = timed("io", [&] { return io(ch, op, d1, d2, a1); });
        std::ostringstream what;
        what << std::hex << "io 0x" << op << " d1=0x" << d1 << " d2=0x" << d2 << " a1=0x" << a1 << " at position 0x"
             << position(ch) << " end 0x" << end(ch);
        if (!allowed_code(d0)) fail(what.str() + " gave " + std::to_string(d0));
        check_medium(what.str());
    }

    void do_close()
    {
        if (open_channels.empty()) return;
        const uint32_t ch = open_channels[below(open_channels.size())];
        timed("close", [&] {
            close(ch);
            return 0;
        });
        check_medium("close");
    }

    // The driver's idle check with the last close made to look long ago: an idle medium is
    // written back and let go.
    void idle()
    {
        if (FLP_FCB* m = medium()) m->lastclose = static_cast<long>(std::time(nullptr)) - 100;
        timed("TestCloseDevs", [] {
            TestCloseDevs();
            return 0;
        });
        if (open_channels.empty() && medium()) fail("an idle medium was kept after TestCloseDevs");
        if (medium()) return;
        loaded = nullptr;
        check_file("after TestCloseDevs");
        // Let go, the image may be changed by another program: the next access must take it
        // as it then is.
        if (chance(3)) {
            std::vector<uint8_t> b = read_image(path);
            if (b.size() != sample->bytes.size()) return;  // damage is done to whole images
            std::ostringstream log;
            Damage(*rng, *sample, b).apply(log);
            written = std::move(b);
            own_bytes = -1;
            qdimg::write_file(path, written);
        }
    }

    void release_medium()
    {
        loaded = nullptr;
        QFCloseImage(medium());
        drives[kDev].flpp[0] = nullptr;
        current_medium.fcb = nullptr;
    }

    // Loads the medium read-only, as the drive does when the image refuses writing (here
    // the descriptor is made a read-only one where the mode alone would not refuse it).
    // False when the damaged image does not load.
    bool load_readonly()
    {
        // A writable open checks the medium against its files and may mend it; a read-only
        // one never does. The mode does not keep the owner of the test (root) from opening
        // read-write, so the medium is loaded and let go once first, and what that left is
        // what the read-only medium must keep.
        next_block = kSlots;
        const uint32_t first = block_for("", 0);
        poke_l(first + chan::kDevIndex, kDev);
        if (timed("QFOpenDisk", [&] { return QFOpenDisk(first); })) {
            timed("QFCloseImage", [&] {
                release_medium();
                return 0;
            });
            written = read_image(path);
        }
        ::chmod(path.c_str(), 0444);
        next_block = kSlots;
        const uint32_t ch = block_for("", 0);
        poke_l(ch + chan::kDevIndex, kDev);
        FLP_FCB* f = timed("QFOpenDisk", [&] { return QFOpenDisk(ch); });
        if (!f) return false;
        if (!f->readonly) {
            const int ro = ::open(path.c_str(), O_RDONLY);
            if (ro < 0 || ::dup2(ro, f->refNum) != f->refNum) fail("no read-only descriptor of the image");
            if (ro >= 0) ::close(ro);
            f->readonly = 1;
        }
        check_medium("the read-only load");
        return true;
    }

    void round(const Sample& s, std::vector<uint8_t> image, const std::string& what)
    {
        sample = &s;
        written = std::move(image);
        own_bytes = -1;
        ::chmod(path.c_str(), 0644);
        qdimg::write_file(path, written);
        // Now and then a medium that may not be written: nothing at all may change on it
        // until it is let go.
        bool readonly = chance(10);
        if (readonly) readonly = load_readonly();
        const int steps = 20 + static_cast<int>(below(200));
        for (int k = 0; k < steps && failure.empty(); ++k) {
            const uint32_t r = below(100);
            if (r < 30) do_open();
            else if (r < 85) do_io();
            else if (r < 97) do_close();
            else idle();
            if (readonly && !medium()) readonly = false;
        }
        while (!open_channels.empty()) {
            timed("close", [&] {
                close(open_channels.back());
                return 0;
            });
        }
        if (const FLP_FCB* m = medium(); m && m->file_count != 0)
            fail(std::to_string(m->file_count) + " channels counted on the medium after every one was closed");
        timed("QFCloseImage", [&] {
            release_medium();
            return 0;
        });
        check_file("at the end");
        if (readonly && read_image(path) != written) fail("a read-only medium was written");
        if (!failure.empty()) failure += " (" + what + ")";
    }
};

TEST_F(FileFuzz, DamagedImagesThroughChannelsGiveErrorsNeverFaults)
{
    const double seconds = static_cast<double>(env_number("ZK_FUZZ_SECONDS", 3));
    const uint64_t seed = env_number("ZK_FUZZ_SEED", static_cast<uint64_t>(std::random_device{}()) << 32 ^ now_ns());
    std::printf("qdisk file fuzz: seed %llu (ZK_FUZZ_SEED to repeat), %.0f s\n", static_cast<unsigned long long>(seed),
                seconds);
    std::fflush(stdout);

    const std::vector<Sample> samples = {floppy_sample(false), floppy_sample(true), qlwa_sample(2, 600),
                                         qlwa_sample(1, 700)};
    release_medium();

    Progress watch;
    progress = &watch;
    dying_progress = &watch;
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(tell_round);
    std::thread watchdog([&] {
        while (!watch.done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int64_t t = watch.started;
            if (t != 0 && now_ns() - t > std::chrono::duration_cast<std::chrono::nanoseconds>(test_time::scaled(kWatchdogLimit)).count()) {
                std::fprintf(stderr, "qdisk file fuzz: %s has not returned for %lld s in %s\n", watch.call.load(),
                             static_cast<long long>(test_time::scaled(kWatchdogLimit).count() / 1000), watch.get_round().c_str());
                std::abort();  // a hang: the seed and round above repeat it
            }
        }
    });

    const auto stop = Clock::now() + std::chrono::duration<double>(seconds);
    const uint64_t first_round = env_number("ZK_FUZZ_ROUND", 0);
    uint64_t rounds = 0;
    while ((rounds < samples.size() || Clock::now() < stop) && failure.empty()) {
        std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                          static_cast<uint32_t>(first_round + rounds)};
        std::mt19937_64 r(seq);
        rng = &r;
        const Sample& s = samples[(first_round + rounds) % samples.size()];
        std::vector<uint8_t> image = s.bytes;
        std::ostringstream log;
        // Now and then an undamaged image, on which creations and writes go deep.
        if (r() % 8 != 0) Damage(r, s, image).apply(log);
        else log << " undamaged";
        const std::string what = "ZK_FUZZ_SEED=" + std::to_string(seed) + " ZK_FUZZ_ROUND="
                                 + std::to_string(first_round + rounds) + ", " + s.kind + log.str();
        watch.set_round(what);
        {
            QuietStdout quiet;
            round(s, std::move(image), what);
        }
        ++rounds;
    }
    watch.done = true;
    watchdog.join();
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
    dying_progress = nullptr;
    std::printf("qdisk file fuzz: %llu rounds, %llu opened, %llu operations\n", static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(opened), static_cast<unsigned long long>(operations));
    std::printf("qdisk file fuzz: slowest call %lld ms\n", static_cast<long long>(longest_ms));
    EXPECT_EQ(failure, "");
    EXPECT_GT(opened, 0u);
}

}  // namespace
