// Writing to real cartridge dumps made by other tools (copies of compat/cartridges): a program
// SAVEd and a file written on each are there for the next run of zk and for the lenient
// reader of fs/mdv_dump_reader.h, what was there before is untouched, and a dump that stores no
// checksums is written without them.
#include <unistd.h>

#include "e2e/image_drives.h"
#include "media/mdv_dump_reader.h"

namespace image_e2e {
namespace {

using CartridgeDumps = ImageDriveTest;

const char* const kDumps[] = {"chess", "quill", "games", "abacus-psion4", "newcart", "save1"};

TEST_P(CartridgeDumps, RealDumpsTakeFilesThatTheNextRunFinds)
{
    for (const char* name : kDumps) {
        SCOPED_TRACE(name);
        const fs::path original = std::string(ZK_SOURCE_DIR "/../shared/compat/cartridges/") + name + ".mdv";
        if (access(original.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << original;
        const fs::path cart = root / "dump.mdv";
        fs::copy_file(original, cart, fs::copy_options::overwrite_existing);
        const std::vector<uint8_t> before = read_bytes(cart);
        const std::vector<mdvdump::File> old_files = mdvdump::Dump(before).files();

        ZkRun r;
        r.env["HOME"] = root.string();
        const std::string drive = "DEVICE=MDV2," + cart.string() + ",qdos-fs\n";
        ZkResult z = run_basic_script(root / "kavorc", config() + drive,
                                      "10 PRINT \"hello from the dump\"\nSAVE mdv2_prog\n"
                                      "OPEN_NEW #4,mdv2_text: PRINT #4,\"some text\": CLOSE #4\nPRINT \"written\"\n",
                                      r);
        EXPECT_TRUE(has_line(z.out, "written")) << z.out;
        EXPECT_EQ(z.err.find("zk: "), std::string::npos) << z.err;
        z = run_basic_script(root / "kavorc", config() + drive,
                             "NEW\nLOAD mdv2_prog\nRUN\nOPEN_IN #4,mdv2_text: INPUT #4,l$: PRINT l$: CLOSE #4\n"
                             "PRINT \"read\"\n",
                             r);
        EXPECT_TRUE(has_lines_in_order(z.out, {"hello from the dump", "some text", "read"})) << z.out;

        const std::vector<uint8_t> after = read_bytes(cart);
        ASSERT_EQ(after.size(), before.size());
        std::vector<mdvdump::File> files = mdvdump::Dump(after).files();
        ASSERT_EQ(files.size(), old_files.size() + 2);
        for (size_t i = 0; i < old_files.size(); ++i) {
            EXPECT_EQ(files[i].name, old_files[i].name);
            EXPECT_TRUE(files[i].data == old_files[i].data) << old_files[i].name << " changed";
        }
        EXPECT_EQ(files[old_files.size()].name, "prog");
        EXPECT_EQ(files[old_files.size() + 1].name, "text");
        EXPECT_EQ(std::string(files.back().data.begin(), files.back().data.end()), "some text\n");
        // FORMAT makes it a blank cartridge of the new name, as the next run sees it.
        z = run_basic_script(root / "kavorc", config() + drive, "FORMAT mdv2_fresh\nPRINT \"formatted\"\n", r);
        EXPECT_TRUE(has_line(z.out, "formatted")) << z.out;
        EXPECT_EQ(z.out.find("format failed"), std::string::npos) << z.out;
        const mdvdump::Dump blank(read_bytes(cart));
        EXPECT_EQ(blank.medium_name(), "fresh");
        EXPECT_TRUE(blank.files().empty());
        z = run_basic_script(root / "kavorc", config() + drive, "DIR mdv2_\nPRINT \"listed\"\n", r);
        EXPECT_TRUE(has_line(z.out, "listed")) << z.out;
        EXPECT_EQ(z.out.find("prog"), std::string::npos) << z.out;
        EXPECT_EQ(z.err.find("zk: "), std::string::npos) << z.err;
        // The tool that made the Abacus dump stores no checksums: none is written into it.
        if (std::string(name) == "abacus-psion4") {
            for (size_t at = 0; at + 686 <= after.size(); at += 686)
                for (size_t k : {26u, 27u, 42u, 43u, 564u, 565u})
                    ASSERT_EQ(after[at + k], before[at + k]) << "record " << at / 686 << " byte " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RomSetups, CartridgeDumps, ::testing::ValuesIn(kRomSetups), setup_name);

}  // namespace
}  // namespace image_e2e
