// Randomised robustness of cartridge images: copies of the Demo cartridge damaged at random
// (header bytes of records with and without their checksums made to fit, map entries and
// block headers pointed anywhere, directory and file lengths, data bytes, duplicated sector
// numbers, the image cut short) are opened, read file by file, written (a block rewritten, a
// block added, a tail released), flushed and closed. Whatever the damage, every call comes
// back with a result or an error, the image keeps its size, every record that changed is a
// sound record of the same sector, and a cartridge that was taken opens again afterwards.
//
// ZK_FUZZ_SECONDS sets the running time (default 2 s); ZK_FUZZ_SEED the seed, printed so
// that a failing run can be repeated.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "media/medium.h"
#include "media/directories.h"
#include "support/mount_dir.h"
#include "media/mdv_cartridge.h"
#include "time_scale.h"

namespace {

using mdvimg::Cartridge;

uint64_t env_number(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class Damager {
public:
    explicit Damager(std::mt19937_64& rng) : rng_(rng) {}
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }

    void damage(Cartridge& c)
    {
        const size_t records = c.records();
        if (records == 0) return;
        const size_t r = below(static_cast<uint32_t>(records));
        const int map = c.map_record();
        const int dir = c.block_record(0, 0);
        switch (below(9)) {
        case 0:  // a bit of a record's headers, the checksums perhaps made to fit
            c.rec(r)[below(52)] ^= static_cast<uint8_t>(1u << below(8));
            if (below(2)) c.reseal(r);
            break;
        case 1:  // a map entry anywhere
            if (map < 0) break;
            c.rec(static_cast<size_t>(map))[52 + below(512)] = static_cast<uint8_t>(pick_byte());
            c.reseal(static_cast<size_t>(map));
            break;
        case 2:  // a block header anywhere
            c.rec(r)[40] = static_cast<uint8_t>(pick_byte());
            c.rec(r)[41] = static_cast<uint8_t>(pick_byte());
            c.reseal(r);
            break;
        case 3:  // the directory's length
            if (dir < 0) break;
            store_be32(c.rec(static_cast<size_t>(dir)) + 52, pick_length());
            c.reseal(static_cast<size_t>(dir));
            break;
        case 4:  // a file's length or name length in the directory
            if (dir < 0) break;
            store_be32(c.rec(static_cast<size_t>(dir)) + 52 + 64 * (1 + below(7)) + (below(2) ? 0 : 12), pick_length());
            c.reseal(static_cast<size_t>(dir));
            break;
        case 5:  // a data byte, the checksum left
            c.rec(r)[52 + below(512)] ^= static_cast<uint8_t>(1 + below(255));
            break;
        case 6:  // two records of one sector
            c.rec(r)[13] = c.rec(below(static_cast<uint32_t>(records)))[13];
            c.reseal(r);
            break;
        case 7:  // cut short, sometimes at a record's end
            c.b.resize(below(2) ? below(static_cast<uint32_t>(records)) * mdvimg::kRec
                                : below(static_cast<uint32_t>(c.b.size())));
            break;
        default:  // a byte anywhere in the image
            c.b[below(static_cast<uint32_t>(c.b.size()))] ^= static_cast<uint8_t>(1 + below(255));
            break;
        }
    }

private:
    std::mt19937_64& rng_;
    uint32_t pick_byte()
    {
        static const uint32_t interesting[] = {0, 1, 3, 4, 5, 0x7F, 0x80, 0xF8, 0xFD, 0xFE, 0xFF};
        return below(2) ? interesting[below(std::size(interesting))] : below(256);
    }
    uint32_t pick_length()
    {
        static const uint32_t interesting[] = {0, 63, 64, 65, 320, 512, 576, 4096, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
        return below(2) ? interesting[below(std::size(interesting))] : static_cast<uint32_t>(rng_());
    }
};

// Opens, reads, writes and closes the cartridge at `path`; true when it was taken.
bool exercise(const std::string& path, std::mt19937_64& rng)
{
    FLP_FCB* f = QFOpenImage(path);
    if (!f) return false;
    current_medium.fcb = f;
    const uint32_t entries = root_flen() / 64;
    for (uint32_t i = 1; i < entries && i < 64; ++i) {
        const uint8_t* e = DirEntry(0, static_cast<int>(i));
        if (!e) break;
        const uint32_t len = load_be32(e);
        const FileNum fn{0, static_cast<int>(i), static_cast<int>(i)};
        for (int n = 0; n < 300 && static_cast<uint32_t>(n) * 512 < len; ++n)
            if (!GetFileSector(fn, fn.entrynum, n)) break;
    }
    const int file = 1 + static_cast<int>(rng() % std::max<uint32_t>(1, entries));
    const FileNum fn{0, file, file};
    if (uint8_t* s = GetFileSector(fn, file, 0)) {
        s[100] ^= 0x5A;
        PutSector(s);
    }
    if (uint8_t* s = GetFreeBlock(fn, file, static_cast<int>(rng() % 300))) {
        std::memset(s, 0x33, 512);
        PutSector(s);
    }
    if (rng() % 2) KillFileTail(fn, file, static_cast<int>(rng() % 4));
    FlushSectors();
    QFCloseImage(f);
    current_medium.fcb = nullptr;
    return true;
}

std::string changed_records_sound(const Cartridge& before, const Cartridge& after)
{
    for (size_t r = 0; r < before.records(); ++r) {
        const uint8_t* a = before.rec(r);
        const uint8_t* p = after.rec(r);
        if (std::memcmp(a, p, mdvimg::kRec) == 0) continue;
        if (p[13] != a[13]) return "record " + std::to_string(r) + " changed its sector number";
        if (std::memcmp(a, p, 28) != 0) return "record " + std::to_string(r) + ": sector header rewritten";
        if (mdvimg::sum16(p + 40, 2) != mdvimg::le16(p + 42)) return "record " + std::to_string(r) + ": block header checksum";
        if (mdvimg::sum16(p + 52, 512) != mdvimg::le16(p + 564)) return "record " + std::to_string(r) + ": data checksum";
        if (std::memcmp(a + 566, p + 566, 120) != 0) return "record " + std::to_string(r) + ": padding written";
    }
    return "";
}

TEST(QDiskMdvFuzz, DamagedCartridgesGiveErrorsNeverFaults)
{
    const std::vector<uint8_t> demo = mdvimg::read_bytes(mdvimg::demo_path());
    if (demo.empty()) GTEST_SKIP() << mdvimg::demo_path() << " not found (set ZK_TEST_COMPAT)";
    const uint64_t seed = env_number("ZK_FUZZ_SEED", static_cast<uint64_t>(std::random_device{}()));
    const double seconds = static_cast<double>(env_number("ZK_FUZZ_SECONDS", 2));
    std::printf("cartridge fuzz: seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);
    std::mt19937_64 rng(seed);
    Damager d(rng);
    MountDir dir;
    const std::string path = dir.outside() + "fuzz.mdv";
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int rounds = 0, taken = 0;
    while (std::chrono::steady_clock::now() < until) {
        ++rounds;
        Cartridge c(demo);
        const uint32_t damages = 1 + d.below(4);
        for (uint32_t k = 0; k < damages; ++k) d.damage(c);
        mdvimg::write_bytes(path, c.b);
        testing::internal::CaptureStdout();
        const auto t0 = std::chrono::steady_clock::now();
        const bool took = exercise(path, rng);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        testing::internal::GetCapturedStdout();
        ASSERT_LT(ms, 5000.0 * test_time::scale()) << "round " << rounds << " seed " << seed;
        const Cartridge after = Cartridge::load(path);
        ASSERT_EQ(after.b.size(), c.b.size()) << "round " << rounds << " seed " << seed;
        if (!took) {
            ASSERT_EQ(after.b, c.b) << "a refused cartridge was written, round " << rounds << " seed " << seed;
            continue;
        }
        ++taken;
        ASSERT_EQ(changed_records_sound(c, after), "") << "round " << rounds << " seed " << seed;
        // What was taken and written is taken again.
        testing::internal::CaptureStdout();
        FLP_FCB* again = QFOpenImage(path, false);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(again, nullptr) << "round " << rounds << " seed " << seed;
        QFCloseImage(again);
    }
    std::printf("cartridge fuzz: %d rounds, %d cartridges taken\n", rounds, taken);
    EXPECT_GT(rounds, 0);
}

}  // namespace
