// Microdrive cartridge images as MDV drives, through the real zk binary and ROMs, on copies
// of the QL Demo cartridge: listing it, loading its BASIC program, the Demo booting from
// mdv1_ as on a QL, copying to and from a host directory drive, saving and deleting on it,
// and damaged cartridges. What zk leaves in the image is read back with the independent
// reader of fs/mdv_cartridge.h.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/basic_script.h"
#include "e2e/image_drives.h"
#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "media/mdv_cartridge.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using mdvimg::Cartridge;

const std::vector<std::string> kBootListing = {"10 WINDOW #0,4,4,0,0", "20 PAPER #0,0", "30 base=RESPR(61440)",
                                               "40 LBYTES mdv1_Demo_Bin,base", "50 CALL base,#1,#2"};

class Cartridges : public ::testing::TestWithParam<RomSetup> {
protected:
    ScratchDir scratch{"zk-mdv-e2e"};
    void SetUp() override
    {
        REQUIRE_ROM_SETUP(GetParam());
        demo = mdvimg::read_bytes(mdvimg::demo_path());
        if (demo.empty()) GTEST_SKIP() << mdvimg::demo_path() << " not found (set ZK_TEST_COMPAT)";
        root = scratch.path();
        host = root / "host";
        fs::create_directories(host);
        cart = root / "demo.mdv";
        mdvimg::write_bytes(cart.string(), demo);
    }
    bool tk2() const { return GetParam().extension != nullptr; }

    // The cartridge as `drive` (MDV2 unless the test boots from it), a host directory as the
    // other of MDV1 and MDV2.
    std::string config(const std::string& drive = "MDV2") const
    {
        std::string cfg = rom_config(GetParam());
        cfg += "DEVICE=" + drive + "," + cart.string() + ",qdos-fs\n";
        cfg += std::string("DEVICE=") + (drive == "MDV1" ? "MDV2," : "MDV1,") + host.string() + "/\n";
        return cfg;
    }
    ZkResult basic(const std::string& program, const std::string& drive = "MDV2")
    {
        ZkRun r;
        r.env["HOME"] = root.string();
        return run_basic_script(root / "kavorc", config(drive), program, r);
    }
    Cartridge image() const { return Cartridge::load(cart.string()); }

    // The first two lines of DIR: QDOS shows the 10 characters of the name, Toolkit II the
    // name without its padding and sectors counted in 1024-byte units (255 shows as 254).
    std::string medium_line() const { return tk2() ? "qldemo" : "qldemo    "; }
    std::string sectors_line(int free, int total) const
    {
        if (tk2()) free &= ~1, total &= ~1;
        return std::to_string(free) + "/" + std::to_string(total) + " sectors";
    }

    std::vector<uint8_t> demo;
    fs::path root, host, cart;
};

TEST_P(Cartridges, ListsAndLoadsTheDemo)
{
    ZkResult r = basic("DIR mdv2_\nLOAD mdv2_boot\nLIST\n");
    std::vector<std::string> want = {medium_line(), sectors_line(165, 255), "Demo_Bin", "BOOT"};
    want.insert(want.end(), kBootListing.begin(), kBootListing.end());
    EXPECT_TRUE(has_lines_in_order(r.out, want)) << r.out;
    // The deleted entries the directory still names are not listed.
    EXPECT_EQ(r.out.find("PD_19"), std::string::npos) << r.out;
    // Reading writes nothing.
    EXPECT_EQ(image().b, demo);
}

// As MDV1 the cartridge boots as on a QL: QDOS runs mdv1_BOOT, which LBYTES the Demo's
// machine code from the cartridge and CALLs it; its first screens come out as text.
TEST_P(Cartridges, TheDemoBootsFromMdv1)
{
    ZkRun r = script_mode_run(root / "kavorc", config("MDV1"));
    r.env["HOME"] = root.string();
    ZkChild child(r);
    const auto until = std::chrono::steady_clock::now() + test_time::scaled(std::chrono::seconds(30));
    while (child.out().find("computing power.") == std::string::npos && std::chrono::steady_clock::now() < until)
        child.pump(50);
    EXPECT_NE(child.out().find("The   QL  puts   you  in"), std::string::npos) << child.out();
    EXPECT_NE(child.out().find("computing power."), std::string::npos) << child.out();
}

// COPY from the cartridge to a host directory and back: byte for byte what the records hold.
TEST_P(Cartridges, CopiesToAndFromAHostDrive)
{
    const std::string text = image_e2e::numbered_lines(240);  // 2400 bytes and the header: five blocks
    std::ofstream(host / "lines", std::ios::binary) << text;
    ZkResult r = basic("COPY mdv2_Demo_Bin TO mdv1_demo\nCOPY mdv1_lines TO mdv2_lines\nDIR mdv2_\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {medium_line(), sectors_line(160, 255), "Demo_Bin", "BOOT", "lines"}))
        << r.out;
    const Cartridge out = image();
    EXPECT_EQ(out.problems(), "");
    EXPECT_EQ(slurp(host / "demo"), *Cartridge(demo).contents("Demo_Bin"));
    EXPECT_EQ(slurp(host / "demo").size(), 44200u);
    EXPECT_EQ(out.contents("lines"), text);
    EXPECT_EQ(out.free_sectors(), 160);
}

// SAVE, DELETE and a file written by lines; then a new run finds all of it, and the
// independent reader finds every record, the map and the directory right.
TEST_P(Cartridges, SaveAndDeleteLastIntoTheNextRun)
{
    const std::string lines = image_e2e::numbered_lines(300);  // 3000 bytes: six blocks
    ZkResult r = basic(
        "10 PRINT \"saved on the cartridge\"\nSAVE mdv2_prog\nDELETE mdv2_BOOT\n"
        "OPEN_NEW #4,mdv2_lines\nFOR i=0 TO 299: PRINT #4,\"line \";FILL$(\"0\",4-LEN(i));i\nCLOSE #4\n");
    Cartridge out = image();
    EXPECT_EQ(out.problems(), "");
    std::vector<std::string> names;
    for (const mdvimg::Entry& e : out.directory()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Demo_Bin", "lines", "prog"}));
    EXPECT_EQ(out.contents("prog"), "10 PRINT \"saved on the cartridge\"\n");
    EXPECT_EQ(out.contents("lines"), lines);
    EXPECT_EQ(out.contents("Demo_Bin"), Cartridge(demo).contents("Demo_Bin"));
    // Each file begins with a copy of its directory entry, as the QL's own driver keeps it.
    for (const mdvimg::Entry& e : out.directory()) EXPECT_EQ(out.file_bytes(e.file, 64), out.entry_bytes(e.file)) << e.name;
    // BOOT's sector back, prog's one and the six of lines taken.
    EXPECT_EQ(out.free_sectors(), 165 + 1 - 1 - 6);

    r = basic("DIR mdv2_\nLRUN mdv2_prog\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {medium_line(), sectors_line(159, 255), "Demo_Bin", "lines", "prog",
                                           "saved on the cartridge"}))
        << r.out;
    EXPECT_EQ(r.out.find("BOOT"), std::string::npos) << r.out;
    r = basic("OPEN_IN #4,mdv2_lines\nn=0\nREPeat lp: IF EOF(#4): EXIT lp: ELSE INPUT #4,a$: n=n+1: l$=a$\n"
              "CLOSE #4\nPRINT \"lines \";n;\" \";l$\n");
    EXPECT_TRUE(has_line(r.out, "lines 300 line 0299")) << r.out;
    EXPECT_EQ(image().problems(), "");
}

// A job saved on the cartridge with SEXEC and started from it with EXEC_W: it runs (it stores
// 42 into a byte the program reserved, whose address the program put into its code) and
// the entry says it is a job.
TEST_P(Cartridges, AJobSavedOnItIsExecutedFromIt)
{
    // MOVE.B #42,m.L; MOVEQ #5,D0; MOVEQ #-1,D1; MOVEQ #0,D3; TRAP #1 (MT.FRJOB: the job ends
    // itself).
    ZkResult r = basic(
        "c=RESPR(64): m=RESPR(16): POKE m,0\n"
        "POKE_W c,5116: POKE_W c+2,42: POKE_L c+4,m\n"
        "POKE_W c+8,28677: POKE_W c+10,29439: POKE_W c+12,30208: POKE_W c+14,20033\n"
        "SEXEC mdv2_job,c,16,512\nEXEC_W mdv2_job\nPRINT \"job \";PEEK(m)\n");
    EXPECT_TRUE(has_line(r.out, "job 42")) << r.out;
    const Cartridge out = image();
    EXPECT_EQ(out.problems(), "");
    bool found = false;
    for (const mdvimg::Entry& e : out.directory()) {
        if (e.name != "job") continue;
        found = true;
        EXPECT_EQ(e.type, 1);
        EXPECT_EQ(e.len, 64u + 16);
    }
    EXPECT_TRUE(found);
}

// FORMAT of the cartridge: a blank one of the same records named anew, which DIR shows with
// no files and every sector but the map's and the directory's free, and which takes a
// program that a new run (the cartridge now as MDV1) finds and loads.
TEST_P(Cartridges, FormatMakesABlankCartridgeThatKeepsWhatIsSaved)
{
    ZkResult r = basic("FORMAT mdv2_blank\nPRINT \"formatted\"\nDIR mdv2_\nPRINT \"listed\"\n"
                       "10 PRINT \"on the blank cartridge\"\nSAVE mdv2_prog\nNEW\nLOAD mdv2_prog\nLIST\n");
    const std::string name = tk2() ? "blank" : "blank     ";
    // FORMAT's own count, then DIR: the name, the free sectors and no file (Toolkit II's DIR
    // puts an empty line first).
    EXPECT_TRUE(has_lines_in_order(r.out, {"253/255 sectors", "formatted"})) << r.out;
    std::vector<std::string> listed = image_e2e::lines_between(r.out, "formatted", "listed");
    listed.erase(std::remove(listed.begin(), listed.end(), std::string()), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{name, sectors_line(253, 255)})) << r.out;
    EXPECT_TRUE(has_lines_in_order(r.out, {"listed", "10 PRINT \"on the blank cartridge\""})) << r.out;
    const Cartridge out = image();
    EXPECT_EQ(out.problems(), "");
    EXPECT_EQ(out.b.size(), demo.size());
    EXPECT_EQ(out.medium_name(), "blank     ");
    for (size_t k = 0; k < out.records(); ++k) EXPECT_EQ(out.rec(k)[13], Cartridge(demo).rec(k)[13]) << k;
    std::vector<std::string> names;
    for (const mdvimg::Entry& e : out.directory()) names.push_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"prog"});
    EXPECT_EQ(out.contents("prog"), "10 PRINT \"on the blank cartridge\"\n");
    EXPECT_EQ(out.free_sectors(), 252);

    r = basic("DIR mdv1_\nLRUN mdv1_prog\n", "MDV1");
    EXPECT_TRUE(has_lines_in_order(r.out, {name, sectors_line(252, 255), "prog", "on the blank cartridge"})) << r.out;
    EXPECT_EQ(r.out.find("BOOT"), std::string::npos) << r.out;
}

// Toolkit II's RENAME on the cartridge: the directory entry and the header copy at the start
// of the file both carry the new name, and the file still loads under it in a new run.
using CartridgeRenames = Cartridges;

TEST_P(CartridgeRenames, RenameRenamesTheHeaderCopyToo)
{
    basic("RENAME mdv2_BOOT,mdv2_start_program\n");
    const Cartridge out = image();
    EXPECT_EQ(out.problems(), "");
    std::vector<std::string> names;
    for (const mdvimg::Entry& e : out.directory()) {
        names.push_back(e.name);
        EXPECT_EQ(out.file_bytes(e.file, 64), out.entry_bytes(e.file)) << e.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Demo_Bin", "start_program"}));
    const std::optional<std::string> boot = Cartridge(demo).contents("BOOT");
    ASSERT_TRUE(boot.has_value());
    EXPECT_EQ(out.contents("start_program"), boot);
    const ZkResult r = basic("LOAD mdv2_start_program\nLIST\n");
    EXPECT_TRUE(has_lines_in_order(r.out, kBootListing)) << r.out;
}

// A damaged cartridge is not mounted (its drive has no medium); a damaged block of a file
// is "bad or changed medium" to LBYTES and to reads by bytes, and the rest still reads.
TEST_P(Cartridges, DamageGivesQdosErrors)
{
    Cartridge c(demo);
    c.rec(static_cast<size_t>(c.block_record(3, 10)))[52 + 300] ^= 0xFF;
    mdvimg::write_bytes(cart.string(), c.b);
    ZkResult r = basic("a=RESPR(61440)\nLBYTES mdv2_Demo_Bin,a\nPRINT \"loaded\"\n"
                       "OPEN_IN #4,mdv2_Demo_Bin: FOR i=1 TO 6000: b$=INKEY$(#4)\nPRINT \"read\"\nCLOSE #4\n"
                       "LOAD mdv2_BOOT\nLIST\n");
    std::vector<std::string> want = {"bad or changed medium", "loaded", "bad or changed medium", "read"};
    want.insert(want.end(), kBootListing.begin(), kBootListing.end());
    EXPECT_TRUE(has_lines_in_order(r.out, want)) << r.out;

    c = Cartridge(demo);
    c.rec(static_cast<size_t>(c.map_record()))[52 + 9] ^= 1;  // the map's checksum no longer fits
    mdvimg::write_bytes(cart.string(), c.b);
    r = basic("DIR mdv2_\nPRINT \"listed\"\nLOAD mdv2_BOOT\n");
    // Without its map the cartridge cannot be read: zk says so, naming the drive and the file.
    EXPECT_NE(r.err.find("zk: mdv2: demo.mdv: no readable sector map in 255 records"), std::string::npos) << r.err;
    EXPECT_TRUE(has_line(r.out, "listed")) << r.out;
    EXPECT_EQ(r.out.find("Demo_Bin"), std::string::npos) << r.out;
    EXPECT_EQ(image().b, c.b);
}

// Writes for ever on the cartridge: files of 1 to 6 blocks, rewritten (Toolkit II's OPEN_OVER),
// half of the time another one deleted; "go" once the first files are there.
const char* const kWriter =
    "10 n=0\n"
    "20 REPEAT lp\n"
    "30 n=n+1: f$=\"mdv2_k\"&(n MOD 7)\n"
    "40 OPEN_OVER #4,f$: FOR i=1 TO 1+RND(300): PRINT #4,\"line \";i\n"
    "50 CLOSE #4\n"
    "60 IF RND(2)=0: DELETE \"mdv2_k\"&RND(6)\n"
    "70 IF n=4: PRINT \"go\"\n"
    "80 END REPEAT lp\n"
    "RUN\n";

// What a kill may leave: blocks that no file claims (a file's entry or shorter length not yet
// written, or an entry cleared before its blocks were freed). Nothing else: no block missing
// or twice, no record or checksum broken, and every file whole as its length says.
std::string kill_faults(const Cartridge& c)
{
    std::string faults;
    std::istringstream in(c.problems());
    for (std::string l; std::getline(in, l);)
        if (l.find("owned by no file") == std::string::npos) faults += l + "\n";
    for (const mdvimg::Entry& e : c.directory()) {
        if (e.name[0] != 'k') continue;  // the Demo's own
        const std::optional<std::string> data = c.contents(e.name);
        std::string want;
        for (int i = 1; data && want.size() < data->size(); ++i) want += "line " + std::to_string(i) + "\n";
        if (!data || *data != want) faults += e.name + ": not the lines written\n";
    }
    return faults;
}

using CartridgeKills = Cartridges;

TEST_P(CartridgeKills, KillsWhileWritingLoseNothingWritten)
{
    const int kills = 12;
    std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
    ZkRun run = script_mode_run(root / "kavorc", config());
    run.env["HOME"] = root.string();
    run.input = kWriter;
    std::string faults;
    int lost = 0;  // kills that left blocks no file claims
    for (int k = 0; k < kills && faults.empty(); ++k) {
        ZkChild zk(run);
        ASSERT_TRUE(zk.wait_for_line("go", 60000)) << "run " << k << ":\n" << zk.out() << zk.err();
        zk.pump(static_cast<int>(rng() % 400));
        ASSERT_EQ(kill(zk.pid(), SIGKILL), 0);
        zk.finish(20000);
        const Cartridge after = image();
        lost += after.problems().find("owned by no file") != std::string::npos;
        const std::string f = kill_faults(after);
        if (!f.empty()) faults = "after kill " + std::to_string(k) + ":\n" + f;
    }
    EXPECT_EQ(faults, "");
    std::printf("cartridge kills: %d kills, %d left blocks no file claims\n", kills, lost);
    // The Demo's own file is untouched by all of it, and the cartridge still lists.
    EXPECT_EQ(image().contents("Demo_Bin"), Cartridge(demo).contents("Demo_Bin"));
    const ZkResult r = basic("DIR mdv2_\nPRINT \"listed\"\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {medium_line(), "Demo_Bin", "listed"})) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Roms, Cartridges, ::testing::ValuesIn(image_e2e::kRomSetups), image_e2e::setup_name);
// The writer rewrites with Toolkit II's OPEN_OVER (and Minerva's DELETE of a file that is not
// there stops the program), so the kills run under QDOS JS with Toolkit II.
// RENAME is a Toolkit II command.
INSTANTIATE_TEST_SUITE_P(Js, CartridgeRenames, ::testing::Values(image_e2e::kRomSetups[0]), image_e2e::setup_name);
INSTANTIATE_TEST_SUITE_P(Js, CartridgeKills, ::testing::Values(image_e2e::kRomSetups[0]), image_e2e::setup_name);

}  // namespace
