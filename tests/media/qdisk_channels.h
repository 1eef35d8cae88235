// Channels of a QL-format image drive for the tests: a device FLP whose drive 1 is an image
// made by the generator in qdisk_images.h, channel blocks in emulated memory opened through
// mdv_doopen as the directory driver's open entry does, I/O calls as its I/O entry passes
// them, closes that do the driver's own bookkeeping, and the image file read back and taken
// apart independently of the code under test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "media/files.h"
#include "media/image_backend.h"
#include "media/channel_io.h"
#include "hw/clock.h"
#include "host/drive_table.h"
#include "drivers/directory_devices.h"
#include "support/mount_dir.h"
#include "drivers/channel_block.h"
#include "qdos/abi.h"
#include "media/medium.h"
#include "media/qdisk_images.h"
#include "harness.h"
#include "hw/zx8302.h"

namespace qdchan {

using qdimg::entry;

constexpr uint32_t kChanBase = 0x30000;  // channel blocks, 0x100 apart
constexpr uint32_t kBuf = 0x40000;       // I/O buffer
constexpr uint32_t kSrc = 0x100000;      // data to write
constexpr uint32_t kDst = 0x200000;      // data read back
constexpr int kDev = kMaxDevices - 1;    // a table entry of the test's own

// Fields of bytes read back; a field beyond the bytes (an entry that is not there) reads as
// all ones, which no test expects.
inline unsigned be16(const std::vector<uint8_t>& b, size_t o) { return o + 2 <= b.size() ? load_be16(b.data() + o) : 0xFFFFu; }
inline uint32_t be32(const std::vector<uint8_t>& b, size_t o)
{
    return o + 4 <= b.size() ? load_be32(b.data() + o) : 0xFFFFFFFFu;
}
inline std::string text(const std::vector<uint8_t>& b, size_t o, size_t n)
{
    if (o + n > b.size()) return "(beyond the bytes)";
    return std::string(reinterpret_cast<const char*>(b.data() + o), n);
}

// The medium as the image file holds it, in logical sector order, read with a layout of its
// own: the floppy sector table and skew, the 3-byte block map, the QLWA group chains.
struct Parsed {
    bool wa = false;
    std::vector<uint8_t> L;  // logical sectors
    int per_unit = 0;        // sectors per block or group

    unsigned free_units() const { return be16(L, wa ? 0x2C : 0x14); }  // floppy: sectors
    std::vector<uint8_t> map() const
    {
        const size_t n = wa ? 0x40 + 2 * be16(L, 0x2A) : 0x60 + 3 * (be16(L, 0x18) / be16(L, 0x20));
        return std::vector<uint8_t>(L.begin() + (wa ? 0x40 : 0x60), L.begin() + static_cast<long>(n));
    }
    uint32_t floppy_map(int b) const
    {
        return static_cast<uint32_t>(L[0x60 + 3 * b]) << 16 | static_cast<uint32_t>(L[0x61 + 3 * b]) << 8 | L[0x62 + 3 * b];
    }
    // The units of a file in order: floppies the blocks whose map entries carry the file
    // number (a missing block number shows as -1); QLWA the chain from its first group.
    std::vector<int> units(int file) const
    {
        std::vector<int> u;
        if (wa) {
            const int groups = static_cast<int>(be16(L, 0x2A));
            for (int g = file; g != 0 && static_cast<int>(u.size()) <= groups; g = static_cast<int>(be16(L, 0x40 + 2 * g)))
                u.push_back(g);
            return u;
        }
        const int blocks = static_cast<int>(be16(L, 0x18) / be16(L, 0x20));
        for (int b = 0; b < blocks; ++b) {
            if (L[0x60 + 3 * b] == 0xFD) continue;
            const uint32_t v = floppy_map(b);
            if (static_cast<int>(v >> 12) != file) continue;
            const size_t k = v & 0xFFF;
            if (u.size() <= k) u.resize(k + 1, -1);
            u[k] = b;
        }
        return u;
    }
    // The file's bytes from its start (the 64-byte header area included), all its units.
    std::vector<uint8_t> stream(int file) const
    {
        std::vector<uint8_t> s;
        const size_t unit = static_cast<size_t>(per_unit) * 512;
        for (int u : units(file)) {
            if (u < 0 || (u + 1) * unit > L.size()) break;
            s.insert(s.end(), L.begin() + static_cast<long>(u * unit), L.begin() + static_cast<long>((u + 1) * unit));
        }
        return s;
    }
    int root() const { return wa ? static_cast<int>(be16(L, 0x34)) : 0; }
    uint32_t root_len() const { return wa ? be32(L, 0x36) : be16(L, 0x22) * 512u + be16(L, 0x24); }
    std::vector<uint8_t> dir_entry(int dir, int i) const
    {
        const std::vector<uint8_t> s = stream(dir);
        if (s.size() < static_cast<size_t>(i + 1) * 64) return {};
        return std::vector<uint8_t>(s.begin() + i * 64, s.begin() + (i + 1) * 64);
    }
    // The data of the file whose entry is entry i of directory dir: the entry's length less
    // the header area, taken from the file's own units.
    std::vector<uint8_t> data(int dir, int i) const
    {
        const std::vector<uint8_t> e = dir_entry(dir, i);
        const int file = wa ? static_cast<int>(be16(e, 58)) : i;
        const std::vector<uint8_t> s = stream(file);
        const uint32_t len = be32(e, 0);
        if (len < 64 || s.size() < len) return {};
        return std::vector<uint8_t>(s.begin() + 64, s.begin() + len);
    }
};

// What the sectors of unused blocks and groups hold in the test images.
constexpr uint8_t kUnused = 0xE5;

// A standard double-density floppy: 1440 sectors, 3 per block, skew 5, the directory in
// block 1 holding `entries` (the blocks of their files given alongside).
struct FloppyContents {
    std::vector<std::vector<uint8_t>> entries;
    std::vector<std::vector<int>> blocks;
};
inline qdimg::Floppy make_floppy(const FloppyContents& contents)
{
    qdimg::Floppy fl(false, 1440, 3, 5);
    std::fill(fl.logical.begin() + fl.map_sectors * 512, fl.logical.end(), kUnused);
    fl.add_file(0, {1});
    for (size_t i = 0; i < contents.blocks.size(); ++i) fl.add_file(static_cast<int>(i + 1), contents.blocks[i]);
    qdimg::write_directory(fl.logical, {1}, 3, contents.entries);
    fl.set_dir_length(static_cast<uint32_t>(contents.entries.size() + 1) * 64);
    return fl;
}

// A QLWA disk of 300 groups of 4 sectors: the root in group 5 holding the directory d (group
// 6, empty) and the file big (groups 10, 11, 12), whose entry gives `big_data` bytes after
// its header; its data sectors are left unused.
inline qdimg::Winchester make_winchester(uint32_t big_data)
{
    qdimg::Winchester w(4, 300);
    std::fill(w.img.begin() + w.map_sectors * 512, w.img.end(), kUnused);
    w.add_chain({5});
    w.add_chain({6});
    w.add_chain({10, 11, 12});
    qdimg::write_directory(w.img, {5}, 4, {entry("d", 64, 0xFF, 6), entry("big", 64 + big_data, 0, 10)});
    qdimg::write_directory(w.img, {6}, 4, {});
    w.set_root(5, 3 * 64);
    return w;
}

class QDiskChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_dev = drives[kDev];
        saved_clock = zx8302.clock_ahead;
        saved_rtop = bus.ram_top;
        bus.ram_top = 4 * 1024 * 1024;
        drives[kDev] = EMUDEV_t{};
        drives[kDev].qname = devname;
        drives[kDev].Present[0] = 1;
        drives[kDev].Where[0] = kDriveQLImage;
        path = dir.outside() + "medium.img";
        drives[kDev].mountPoints[0] = path.data();
        // The directory driver hands image drives to the back end its layer registers.
        register_image_backend();
    }
    void TearDown() override
    {
        while (!open_channels.empty()) close(open_channels.back());
        QFCloseImage(drives[kDev].flpp[0]);
        current_medium.fcb = nullptr;
        ::chmod(path.c_str(), 0644);
        drives[kDev] = saved_dev;
        zx8302.clock_ahead = saved_clock;
        bus.ram_top = saved_rtop;
    }

    // The image the drive serves; the layout is kept for reading the file back.
    void use_floppy(const qdimg::Floppy& fl)
    {
        floppy_layout = fl;
        is_wa = false;
        qdimg::write_file(path, fl.image());
    }
    void use_winchester(const qdimg::Winchester& w)
    {
        is_wa = true;
        qdimg::write_file(path, w.img);
    }
    std::vector<uint8_t> image_file() const
    {
        const std::string s = MountDir::read(path);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    Parsed parsed() const
    {
        const std::vector<uint8_t> img = image_file();
        Parsed p;
        p.wa = is_wa;
        if (is_wa) {
            p.L = img;
        } else {
            p.L.assign(img.size(), 0);
            for (int n = 0; n < floppy_layout.total; ++n)
                std::memcpy(&p.L[n * 512u], &img[static_cast<size_t>(floppy_layout.physical(n)) * 512], 512);
        }
        p.per_unit = static_cast<int>(be16(p.L, is_wa ? 0x22 : 0x20));
        return p;
    }
    FLP_FCB* medium() const { return drives[kDev].flpp[0]; }

    // A fresh channel block for `name` with the access key QDOS would have put there.
    uint32_t block_for(const std::string& name, int key)
    {
        const uint32_t ch = kChanBase + 0x100 * next_block++;
        std::memset(mem() + ch, 0, 0x100);
        poke_w(ch + chan::kNameLen, static_cast<uint32_t>(name.size()));
        for (size_t i = 0; i < name.size(); ++i) poke_b(ch + chan::kName + static_cast<uint32_t>(i), name[i]);
        poke_b(ch + chan::kAccessKey, static_cast<uint32_t>(key) & 0xFF);
        return ch;
    }
    // Open (or delete, key -1) through the driver's common open; D0 of the open.
    int open(const std::string& name, int key, uint32_t* channel = nullptr)
    {
        const uint32_t ch = block_for(name, key);
        const int err = mdv_doopen(ch, kDev, 1, key, 0);
        if (err == 0 && key != -1) open_channels.push_back(ch);
        if (channel) *channel = ch;
        return err;
    }
    uint32_t must_open(const std::string& name, int key)
    {
        uint32_t ch = 0;
        const int err = open(name, key, &ch);
        EXPECT_EQ(err, 0) << "open " << name << " key " << key;
        return err == 0 ? ch : 0;
    }
    int remove(const std::string& name) { return open(name, -1); }
    // The driver's close without QDOS's own channel list and heap: the back end's close,
    // then the drive's count and list of channels.
    void close(uint32_t ch)
    {
        const auto it = std::find(open_channels.begin(), open_channels.end(), ch);
        if (it == open_channels.end()) {
            ADD_FAILURE() << "close of a channel that is not open: " << std::hex << ch;
            return;
        }
        open_channels.erase(it);
        image_close(ch);
        forget_channel(ch);
    }
    // One I/O call with D1, D2 and A1 as given; D0 comes back. D0 starts as a value no call
    // returns, so one that leaves it alone shows.
    int32_t io(uint32_t ch, int op, int32_t d1 = 0, int32_t d2 = 0, uint32_t a1 = kBuf)
    {
        cpu.reg[0] = 0x5A5A5A5A;
        cpu.reg[1] = d1;
        cpu.reg[2] = d2;
        cpu.set_areg(1, a1);
        image_io(ch, op);
        return cpu.reg[0];
    }
    uint32_t position(uint32_t ch) const { return peek_l(ch + chan::kPosition); }
    uint32_t end(uint32_t ch) const { return peek_l(ch + chan::kEnd); }
    const FileNum& filenum(uint32_t ch) const { return chan_fcb(ch)->fileNum; }

    // Makes the loaded medium read-only. Where the image's mode refuses writing (not as
    // root) the drive loads it read-only by itself; otherwise the medium is left as a
    // refused read-write open leaves it: a read-only descriptor, no lock, the flag set.
    void make_readonly()
    {
        QFCloseImage(drives[kDev].flpp[0]);
        drives[kDev].flpp[0] = nullptr;
        ::chmod(path.c_str(), 0444);
        const uint32_t ch = block_for("", 0);
        poke_l(ch + chan::kDevIndex, kDev);
        FLP_FCB* f = QFOpenDisk(ch);
        ASSERT_NE(f, nullptr);
        if (!f->readonly) {
            const int ro = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(ro, 0);
            ASSERT_EQ(::dup2(ro, f->refNum), f->refNum);
            ::close(ro);
            f->readonly = 1;
        }
    }

    TestMachine machine;
    MountDir dir;
    std::string path;
    qdimg::Floppy floppy_layout{false, 18, 3, 0};
    bool is_wa = false;
    std::vector<uint32_t> open_channels;
    int next_block = 0;
    EMUDEV_t saved_dev{};
    int64_t saved_clock = 0;
    int32_t saved_rtop = 0;
    char devname[4] = "FLP";
};

// Bytes that show where they came from: every position differs from its neighbours and the
// pattern does not repeat with the sector size.
inline std::vector<uint8_t> payload(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed) & 0xFF);
    return v;
}
inline void put(uint32_t addr, const std::vector<uint8_t>& v) { std::memcpy(mem() + addr, v.data(), v.size()); }
inline std::vector<uint8_t> got(uint32_t addr, size_t n) { return std::vector<uint8_t>(mem() + addr, mem() + addr + n); }

}  // namespace qdchan
