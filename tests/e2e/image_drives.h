// QL-format medium images as QL drives in end-to-end runs of zk: the ROM set-ups the tests
// run on, the test images, and a fixture that serves a double-density floppy as FLP1_, a
// high-density one as FLP2_, a hard-disk image as WIN1_ and a host directory as MDV1_, and
// runs SuperBASIC scripts against them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/basic_script.h"
#include "e2e/output_lines.h"
#include "e2e/qdisk_check.h"
#include "e2e/zk_process.h"
#include "media/qdisk_images.h"
#include "support/scratch_dir.h"

namespace image_e2e {

namespace fs = std::filesystem;

// QDOS JS with Toolkit II, and Minerva with its own SuperBASIC alone.
inline const RomSetup kRomSetups[] = {
    {"js_tk2", "js_rom", "tk2_rom"},
    {"minerva", "minerva_rom", nullptr},
};

inline std::vector<uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// n lines "line 0000" ... : 10 bytes each.
inline std::string numbered_lines(int n)
{
    std::string s;
    char buf[24];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "line %04d\n", i);
        s += buf;
    }
    return s;
}

// n bytes through all 256 values, shifted every 256 bytes, so that a misplaced sector or a
// dropped byte shows.
inline std::string all_byte_values(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i + i / 256);
    return s;
}

inline const std::string kProgram = "10 PRINT \"sum is \";6*7\n20 PRINT \"from the image\"\n";
inline std::string floppy_data() { return numbered_lines(300); }  // 3000 bytes: two blocks
inline std::string hd_data() { return all_byte_values(2000); }
inline std::string top_data() { return numbered_lines(900); }     // 9000 bytes: five groups
inline const std::string kInner = "inside the subdirectory\n";
inline const std::string kDeep = "two levels down\n";

inline uint32_t file_length(const std::string& data) { return 64 + static_cast<uint32_t>(data.size()); }

// Double-density floppy, 1440 sectors, 3 a block: header and map in block 0, the directory
// in block 1, "prog" (file 1) in block 2, "data" (file 2) in blocks 5 and 3. 1425 sectors free.
inline std::vector<uint8_t> ql5a_image()
{
    qdimg::Floppy f(false, 1440, 3, 0);
    f.set_map(1, 0, 0);
    f.add_file(1, {2});
    f.add_file(2, {5, 3});
    qdimg::write_directory(f.logical, {1}, 3,
                           {qdimg::entry("prog", file_length(kProgram)),
                            qdimg::entry("data", file_length(floppy_data()))});
    f.set_dir_length(3 * 64);
    qdimg::write_stream(f.logical, {2}, 3, 64, to_bytes(kProgram));
    qdimg::write_stream(f.logical, {5, 3}, 3, 64, to_bytes(floppy_data()));
    f.recount_free();
    return f.image();
}

// High-density floppy, 2880 sectors, 3 a block, each cylinder turned by 2 sectors: the
// directory in block 4, "bytes" (file 1) in blocks 7 and 5. 2865 sectors free.
inline std::vector<uint8_t> ql5b_image()
{
    qdimg::Floppy f(true, 2880, 3, 2);
    f.set_map(4, 0, 0);
    f.add_file(1, {7, 5});
    qdimg::write_directory(f.logical, {4}, 3, {qdimg::entry("bytes", file_length(hd_data()))});
    f.set_dir_length(2 * 64);
    qdimg::write_stream(f.logical, {7, 5}, 3, 64, to_bytes(hd_data()));
    f.recount_free();
    return f.image();
}

// Hard disk, 1024 groups of 4 sectors. The root (group 2) holds the directory "d" (group 3)
// and "top" (groups 7 9 8 12 10); d holds the directory "d_e" (group 5) and "d_f" (group 4);
// d_e holds "d_e_deep" (group 6). 1012 groups free.
inline std::vector<uint8_t> qlwa_image()
{
    qdimg::Winchester w(4, 1024);
    const std::vector<int> top_chain = {7, 9, 8, 12, 10};
    for (const std::vector<int>& c : std::vector<std::vector<int>>{{2}, {3}, {4}, {5}, {6}, top_chain}) w.add_chain(c);
    qdimg::write_directory(w.img, {2}, 4,
                           {qdimg::entry("d", 3 * 64, 0xFF, 3), qdimg::entry("top", file_length(top_data()), 0, 7)});
    w.set_root(2, 3 * 64);
    qdimg::write_directory(w.img, {3}, 4,
                           {qdimg::entry("d_e", 2 * 64, 0xFF, 5), qdimg::entry("d_f", file_length(kInner), 0, 4)});
    qdimg::write_directory(w.img, {5}, 4, {qdimg::entry("d_e_deep", file_length(kDeep), 0, 6)});
    qdimg::write_stream(w.img, {4}, 4, 64, to_bytes(kInner));
    qdimg::write_stream(w.img, {6}, 4, 64, to_bytes(kDeep));
    qdimg::write_stream(w.img, top_chain, 4, 64, to_bytes(top_data()));
    return w.img;
}

inline std::vector<uint8_t> read_bytes(const fs::path& p)
{
    const std::string s = slurp(p);
    return {s.begin(), s.end()};
}

// Every fault the independent checker finds, one a line, for a failure message.
inline std::string faults_of(const qdcheck::Image& img)
{
    std::string s;
    for (const std::string& f : img.check()) s += f + "\n";
    return s;
}

// The lines printed between the line `from` and the next line `to` (both exclusive); empty
// when either is missing.
inline std::vector<std::string> lines_between(const std::string& out, const std::string& from, const std::string& to)
{
    const std::vector<std::string> all = lines_of(out);
    std::vector<std::string> got;
    bool in = false;
    for (const std::string& l : all) {
        if (!in) {
            in = l == from;
            continue;
        }
        if (l == to) return got;
        got.push_back(l);
    }
    return {};
}

// A machine-code routine, called as CALL mc,key,op: opens the name poked at mc+58 (a QDOS
// string) with IO.OPEN and the key, does the TRAP #3 operation `op` with a count of 2 and
// A1 at 16 zero bytes, closes the channel and returns the operation's error code, which
// SuperBASIC then reports. SuperBASIC alone reaches FS.HEADS, FS.SAVE or FS.TRUNC on a
// channel of any key only through such a routine. The code:
//        move.l d2,d6 ; move.l d1,d3 ; moveq #-1,d1 ; moveq #1,d0 ; lea name(pc),a0
//        trap #2                            IO.OPEN, key in D3, for this job
//        tst.l d0 ; bne.s done
//        move.l d6,d0 ; moveq #2,d2 ; moveq #-1,d3 ; moveq #0,d1 ; lea buf(pc),a1
//        trap #3                            the operation
//        move.l d0,d4 ; moveq #2,d0 ; trap #2 ; move.l d4,d0    IO.CLOSE, keep the result
// done:  rts
// buf:   16 bytes of 0 (mc+42)           name: word length and characters (mc+58)
inline std::string channel_op_routine()
{
    static const uint32_t code[] = {738338305,  1929342977, 1106903088, 1312967296, 1712726022,
                                    1946318591, 1912620026, 937539,     671117314,  1312956420,
                                    1316290560, 0,          0,          0,          0};
    std::string s = "mc=RESPR(128)\n";
    for (size_t i = 0; i < std::size(code); ++i)
        s += "POKE_L mc+" + std::to_string(4 * i) + "," + std::to_string(code[i]) + "\n";
    return s;
}
// Lines doing operation `op` on `name` opened with `key`, between the lines "case <tag>" and
// "done <tag>".
inline std::string channel_op(const std::string& tag, const std::string& name, int key, int op)
{
    return "PRINT \"case " + tag + "\"\nn$=\"" + name +
           "\": POKE_W mc+58,LEN(n$): FOR i=1 TO LEN(n$): POKE mc+59+i,CODE(n$(i))\n"
           "CALL mc," + std::to_string(key) + "," + std::to_string(op) + "\nPRINT \"done " + tag + "\"\n";
}

// The independent checker finds nothing wrong with the image.
#define EXPECT_SOUND(img) EXPECT_TRUE((img).check().empty()) << image_e2e::faults_of(img)

class ImageDriveTest : public ::testing::TestWithParam<RomSetup> {
protected:
    ScratchDir scratch{"zk-img-e2e"};
    void SetUp() override
    {
        REQUIRE_ROM_SETUP(GetParam());
        root = scratch.path();
        // Readable by all, so that a run as another user finds its configuration and images.
        chmod(root.c_str(), 0755);
        mdv = root / "mdv";
        fs::create_directories(mdv);
        flp1 = root / "dd.img";
        flp2 = root / "hd.img";
        win1 = root / "wa.img";
        qdimg::write_file(flp1.string(), ql5a_image());
        qdimg::write_file(flp2.string(), ql5b_image());
        qdimg::write_file(win1.string(), qlwa_image());
    }

    bool tk2() const { return GetParam().extension != nullptr; }

    // For a run as another user: the binary and the ROMs copied beside the images, where that
    // user can reach them wherever the build tree and the ROMs lie.
    void reachable_by_all(ZkRun& r)
    {
        const fs::path bin = root / "zk", roms = root / "roms";
        fs::copy_file(r.binary, bin, fs::copy_options::overwrite_existing);
        fs::create_directories(roms);
        for (const char* f : {GetParam().sysrom, GetParam().extension})
            if (f) fs::copy_file(fs::path(rom_dir()) / f, roms / f, fs::copy_options::overwrite_existing);
        chmod(bin.c_str(), 0755);
        chmod(roms.c_str(), 0755);
        for (const auto& e : fs::directory_iterator(roms)) chmod(e.path().c_str(), 0444);
        r.binary = bin.string();
        copied_roms = roms.string();
    }

    std::string copied_roms;  // the ROMs, when not where the tests find them

    std::string config() const
    {
        std::string cfg = rom_config(GetParam(), copied_roms.empty() ? rom_dir() : copied_roms);
        cfg += "DEVICE=MDV1," + mdv.string() + "/\n";
        cfg += "DEVICE=FLP1," + flp1.string() + ",native\n";
        cfg += "DEVICE=FLP2," + flp2.string() + ",native\n";
        cfg += "DEVICE=WIN1," + win1.string() + ",native\n";
        return cfg;
    }

    ZkResult basic(const std::string& program, ZkRun r = {})
    {
        r.env["HOME"] = root.string();
        return run_basic_script(root / "kavorc", config(), program, r);
    }

    // A run to be driven line by line (ZkChild): the same configuration, script mode.
    ZkRun script_run(const std::string& first_lines)
    {
        ZkRun r = script_mode_run(root / "kavorc", config());
        r.env["HOME"] = root.string();
        r.input = first_lines;
        return r;
    }

    static qdcheck::Image image(const fs::path& p) { return qdcheck::Image(read_bytes(p)); }

    // The first line of a DIR listing: QDOS's DIR shows the 10 characters of the medium name,
    // Toolkit II's the whole name (FS.XINF), up to 20 characters without padding. The test
    // hard disk is named "HARDDISKVOLUME".
    std::string medium_line(const std::string& header_name) const
    {
        if (!tk2()) return header_name;
        if (header_name == "HARDDISKVO") return "HARDDISKVOLUME";
        return header_name.substr(0, header_name.find_last_not_of(' ') + 1);
    }
    // The second line: Toolkit II's DIR counts in 1024-byte units, so it shows an odd
    // number of free sectors one less.
    std::string sectors_line(int free, int total) const
    {
        if (tk2()) free &= ~1;
        return std::to_string(free) + "/" + std::to_string(total) + " sectors";
    }
    // How a directory shows in a listing.
    std::string dir_line(const std::string& name) const { return tk2() ? name + " ->" : name; }

    fs::path root, mdv, flp1, flp2, win1;
};

inline std::string setup_name(const ::testing::TestParamInfo<RomSetup>& i) { return i.param.label; }

}  // namespace image_e2e
