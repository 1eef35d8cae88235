// A QL program that runs one of zk's own opcodes where zk did not plant it, through the real
// zk binary and ROM: the 68000 sees an illegal instruction, and zk says so once however often
// the word runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e/basic_script.h"
#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Machine code that a SuperBASIC program pokes into memory and CALLs:
//      moveq #7,d0 ; moveq #-1,d1 ; lea table(pc),a1 ; trap #1     MT.TRAPV for this job
//      move.l #100000,d3
// loop dc.w $AAA0 ; subq.l #1,d3 ; bne.s loop ; moveq #0,d0 ; rts
//      addq.l #2,2(a7) ; rte                                        at 26: steps over the word
// table (at 32) of 30 longs, the second the illegal-instruction handler.
// QDOS itself returns to the illegal instruction; the handler steps over it instead, so the
// program ends after it has run the word 100000 times.
const char kStrayProgram[] =
    "10 a=RESPR(256)\n"
    "20 RESTORE 100: FOR i=0 TO 15: READ w: POKE_W a+2*i,w\n"
    "30 FOR i=0 TO 29: POKE_L a+32+4*i,0\n"
    "40 POKE_L a+36,a+26\n"
    "50 CALL a\n"
    "60 PRINT \"back\"\n"
    "100 DATA 28679,29439,17402,26,20033,9788,1,-31072,-21856,21379,26362,28672,20085,21679,2,20083\n"
    "RUN\n";

TEST(StrayOpcode, ReportedOnceHoweverOftenItRuns)
{
    REQUIRE_ROM("js_rom");
    const ScratchDir scratch("zk-stray-e2e");
    const fs::path root = scratch.path();
    ZkRun r;
    r.args = {"-v", "1"};
    ZkResult res = run_basic_script(root / "kavorc", "ROMDIR=" + rom_dir() + "/\nSYSROM=js_rom\n", kStrayProgram, r);

    EXPECT_TRUE(has_lines_in_order(res.out, {"back", "the end"})) << res.out.substr(0, 2000);
    std::vector<std::string> err = lines_of(res.err);
    auto said = std::count_if(err.begin(), err.end(),
                              [](const std::string& l) { return l.find("is not patched with ROMINIT") != std::string::npos; });
    EXPECT_EQ(said, 1) << res.err.substr(0, 2000);
    EXPECT_EQ(res.out.find("ROMINIT"), std::string::npos) << res.out.substr(0, 2000);
    // The script, its echo and a line of report: a few KB, where every pass of the loop
    // would print 40 bytes.
    EXPECT_LT(res.out.size() + res.err.size(), 16384u);
}

}  // namespace
