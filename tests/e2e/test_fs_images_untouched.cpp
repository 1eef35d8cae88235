// Reading never writes. Real media made by other people's tools (the six cartridge dumps of
// compat/cartridges, the QL Demo cartridge, the 40 MB QL-SD hard disk) and the test's own
// floppies and hard disk, each on a drive of zk under both ROMs: listed, a file copied out
// byte for byte, and every image's bytes and mode exactly as they were before. The dumps are
// byte-for-byte copies of the files in ../shared, checked against them first.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "e2e/image_drives.h"
#include "e2e/media_print.h"
#include "media/mdv_dump_reader.h"

namespace image_e2e {
namespace {

const std::string kCompat = ZK_SOURCE_DIR "/../shared/compat";

// The dumps and what their README says they hold (the names it lists, the lengths it gives).
struct DumpFacts {
    const char* file;
    std::vector<std::string> names;
    std::map<std::string, uint32_t> lengths;
};
const DumpFacts kDumps[] = {
    {"cartridges/chess.mdv", {"chess", "BOOT"}, {{"chess", 67360}, {"BOOT", 58}}},
    {"cartridges/quill.mdv",
     {"boot", "clone", "CONFIG_BAS", "CONVERT_BAS", "INSTALL_BAS", "INSTALL_DAT", "PRINTER_DAT", "QUIL_HOB", "quill"},
     {{"quill", 52452}}},
    {"cartridges/games.mdv", {"main", "boot", "breakout", "tre1", "variables", "gra", "mc", "gun1", "treasure"}, {}},
    {"cartridges/abacus-psion4.mdv", {}, {}},
    {"cartridges/newcart.mdv", {}, {}},
    {"cartridges/save1.mdv", {}, {}},
    {"qldemo.mdv", {"Demo_Bin", "BOOT"}, {{"Demo_Bin", 44200}, {"BOOT", 104}}},
};

class Untouched : public ImageDriveTest {
protected:
    fs::path copy_of(const std::string& name, const fs::path& from)
    {
        const fs::path to = root / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        ::chmod(to.c_str(), 0644);
        return to;
    }
    ZkResult run(const std::string& drives, const std::string& program)
    {
        ZkRun r;
        r.env["HOME"] = root.string();
        return run_basic_script(root / "kavorc", config() + drives, program, r);
    }
};

// Each dump mounts, lists the files its README names (and every file the lenient reader finds),
// gives its largest file byte for byte, and is left as it was, bytes and mode.
TEST_P(Untouched, RealCartridgeDumpsMountListCopyAndStayAsTheyWere)
{
    for (const DumpFacts& d : kDumps) {
        SCOPED_TRACE(d.file);
        const fs::path original = kCompat + "/" + d.file;
        if (access(original.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << original;
        const fs::path cart = copy_of("dump.mdv", original);
        const MediaPrint before = media_print(cart);
        ASSERT_EQ(before.sha256, media_print(original).sha256) << "the copy is not the dump as it is";
        ASSERT_EQ(before.mode, 0644u);

        const mdvdump::Dump ref(read_bytes(cart));
        ASSERT_TRUE(ref.has_map());
        const std::vector<mdvdump::File> files = ref.files();
        std::vector<std::string> names;
        const mdvdump::File* largest = nullptr;
        for (const mdvdump::File& f : files) {
            names.push_back(f.name);
            ASSERT_TRUE(f.whole) << f.name;
            if (!largest || f.length > largest->length) largest = &f;
            if (d.lengths.count(f.name)) {
                EXPECT_EQ(f.length, d.lengths.at(f.name)) << f.name;
            }
        }
        for (const std::string& n : d.names) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

        std::string program = "DIR mdv2_\nPRINT \"listed\"\n";
        if (largest) program += "COPY mdv2_" + largest->name + " TO mdv1_big\nPRINT \"copied\"\n";
        fs::remove(mdv / "big");
        const ZkResult r = run("DEVICE=MDV2," + cart.string() + ",qdos-fs\n", program);
        const std::vector<std::string> out = lines_of(r.out);
        // The listing: after the line of the sector counts, the names, up to "listed".
        auto at = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.find(" sectors") != std::string::npos; });
        ASSERT_NE(at, out.end()) << r.out << r.err;
        const std::vector<std::string> listing(at + 1, std::find(at, out.end(), std::string("listed")));
        EXPECT_EQ(listing, names) << r.out << r.err;
        EXPECT_EQ(r.err.find("zk: "), std::string::npos) << r.err;
        if (largest) {
            EXPECT_TRUE(has_line(r.out, "copied")) << r.out;
            EXPECT_TRUE(slurp(mdv / "big") == std::string(largest->data.begin(), largest->data.end()))
                << largest->name << " did not copy out byte for byte";
        }
        EXPECT_EQ(media_print(cart), before) << "the dump changed";
    }
}

// The 40 MB QL-SD disk, the test's QL5A and QL5B floppies and its hard disk: listing every
// one, reading and copying a file from each leave all of them as they were.
TEST_P(Untouched, ListingAndCopyingFromDisksAndFloppiesWriteNothing)
{
    const std::string gz = kCompat + "/games.win.gz";
    if (access(gz.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << gz;
    const fs::path games = root / "games.win";
    ASSERT_EQ(std::system(("gunzip -c '" + gz + "' > '" + games.string() + "'").c_str()), 0);
    ::chmod(games.c_str(), 0644);
    const fs::path demo = copy_of("demo.mdv", kCompat + "/qldemo.mdv");
    const std::vector<fs::path> images = {games, demo, flp1, flp2, win1};
    std::vector<MediaPrint> before;
    for (const fs::path& p : images) before.push_back(media_print(p));
    const qdcheck::Image disk(read_bytes(games));
    const auto big = disk.contents("g_werner_werner_asm");
    ASSERT_TRUE(big.has_value());
    ASSERT_EQ(big->size(), 38676u);

    const ZkResult r = run("DEVICE=WIN2," + games.string() + ",qdos-fs\nDEVICE=MDV2," + demo.string() + ",qdos-fs\n",
                           "DIR win2_\nDIR win2_g_werner_\nDIR mdv2_\nDIR flp1_\nDIR flp2_\nDIR win1_\nDIR win1_d_\n"
                           "COPY win2_g_werner_werner_asm TO mdv1_wasm\nCOPY mdv2_BOOT TO mdv1_boot\n"
                           "COPY flp1_data TO mdv1_fdata\nCOPY flp2_bytes TO mdv1_hbytes\nCOPY win1_top TO mdv1_top\n"
                           "OPEN_IN #4,win1_d_f: INPUT #4,l$: PRINT l$: CLOSE #4\nPRINT \"done\"\n");
    EXPECT_NE(r.out.find("werner_asm"), std::string::npos) << r.out;
    EXPECT_TRUE(has_lines_in_order(r.out, {"Demo_Bin", "prog", "data", "bytes", "top", kInner.substr(0, kInner.size() - 1), "done"}))
        << r.out;
    EXPECT_TRUE(slurp(mdv / "wasm") == *big) << "the largest file of the disk did not copy out as it is";
    EXPECT_EQ(slurp(mdv / "fdata"), floppy_data());
    EXPECT_EQ(slurp(mdv / "hbytes"), hd_data());
    EXPECT_EQ(slurp(mdv / "top"), top_data());
    EXPECT_EQ(r.err.find("zk: "), std::string::npos) << r.err;
    for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(media_print(images[i]), before[i]) << images[i] << " changed";
}

// Entries no QDOS could have written: a name length of 0x7FFF (which made Toolkit II's DIR
// run on for ever) is shown cut to the 36 characters a name has; an entry longer than the
// whole medium is not shown. The floppy stays as it was.
TEST_P(Untouched, EntriesNoQdosCouldWriteAreShownCutOrNotAtAll)
{
    qdimg::Floppy fl(false, 1440, 3, 0);
    fl.set_map(1, 0, 0);
    fl.add_file(1, {2});
    const std::string long_name(36, 'L');
    std::vector<uint8_t> runs_on = qdimg::entry(long_name, file_length(kProgram));
    qdimg::put16(runs_on, 14, 0x7FFF);
    qdimg::write_directory(fl.logical, {1}, 3,
                           {qdimg::entry("prog", file_length(kProgram)), runs_on,
                            qdimg::entry("huge", 0x7FFFFF00), qdimg::entry("last", file_length(kProgram))});
    fl.set_dir_length(5 * 64);
    qdimg::write_stream(fl.logical, {2}, 3, 64, to_bytes(kProgram));
    fl.recount_free();
    qdimg::write_file(flp1.string(), fl.image());
    const MediaPrint before = media_print(flp1);
    const ZkResult r = run("", "DIR flp1_\nPRINT \"listed\"\n");
    const std::vector<std::string> out = lines_of(r.out);
    auto at = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.find(" sectors") != std::string::npos; });
    ASSERT_NE(at, out.end()) << r.out;
    const std::vector<std::string> listing(at + 1, std::find(at, out.end(), std::string("listed")));
    EXPECT_EQ(listing, (std::vector<std::string>{"prog", long_name, "last"})) << r.out;
    EXPECT_EQ(media_print(flp1), before);
}

INSTANTIATE_TEST_SUITE_P(RomSetups, Untouched, ::testing::ValuesIn(kRomSetups), setup_name);

}  // namespace
}  // namespace image_e2e
