// Host files by absolute path through the real zk binary: "/path" and "XVFS_path" names,
// writing, truncation, headers and dates, refused keys and objects, long paths and named
// pipes; and the RAM disk that a forked copy must leave to its parent.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/basic_script.h"
#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

int count_lines(const std::string& out, const std::string& line)
{
    int n = 0;
    for (const std::string& l : lines_of(out)) n += l == line;
    return n;
}

class Qvfs : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-qvfs-e2e"};
    void SetUp() override
    {
        REQUIRE_ROM("js_rom");
        root = scratch.path();
    }
    ZkResult basic(const std::string& program, bool tk2 = false, const std::string& extra = "")
    {
        std::string cfg = "ROMDIR=" + rom_dir() + "/\nSYSROM=js_rom\n";
        if (tk2) cfg += "ROMIM=tk2_rom,0xC000\n";
        return run_basic_script(root / "kavorc", cfg + extra, program);
    }
    std::string q(const fs::path& p) const { return "\"" + p.string() + "\""; }
    fs::path root;
};

TEST_F(Qvfs, ReadsAndWritesHostFilesByPathAndThroughXvfs)
{
    std::ofstream(root / "in.txt") << "first line\nsecond line\n";
    std::string rel = (root / "in.txt").string().substr(1);  // without the leading "/"
    ZkResult r = basic("OPEN_IN #3," + q(root / "in.txt") + ": INPUT #3,a$: CLOSE #3: PRINT \"slash \";a$\n"
                       "OPEN_IN #3,\"xvfs_/" + rel + "\": INPUT #3,a$: INPUT #3,a$: CLOSE #3: PRINT \"lower \";a$\n"
                       "OPEN_IN #3,\"XVFS_" + rel + "\": INPUT #3,a$: CLOSE #3: PRINT \"upper \";a$\n"
                       "OPEN_NEW #4," + q(root / "out.txt") + ": PRINT #4,\"from the QL\": CLOSE #4\n"
                       "OPEN_NEW #4," + q(root / "out.txt") + "\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"slash first line", "lower second line", "upper first line", "already exists"}))
        << r.out;
    EXPECT_EQ(slurp(root / "out.txt"), "from the QL\n");
}

TEST_F(Qvfs, OverwriteTruncatesAndDirectoryOpensAreRefused)
{
    if (!have_rom("tk2_rom")) GTEST_SKIP() << "no Toolkit II";
    std::ofstream(root / "t.txt") << "a much longer line than the next\n";
    fs::create_directories(root / "sub");
    ZkResult r = basic("OPEN_OVER #4," + q(root / "t.txt") + ": PRINT #4,\"short\": CLOSE #4\n"
                       "OPEN_DIR #5," + q(root / "sub") + "\nPRINT \"dir done\"\n"
                       "OPEN_IN #5," + q(root / "sub") + "\nPRINT \"in done\"\n",
                       true);
    EXPECT_EQ(slurp(root / "t.txt"), "short\n");
    EXPECT_TRUE(has_lines_in_order(r.out, {"not implemented", "dir done", "not implemented", "in done"})) << r.out;
    EXPECT_TRUE(fs::is_directory(root / "sub"));
}

TEST_F(Qvfs, HeadersAndDatesOnAHostFile)
{
    if (!have_rom("tk2_rom")) GTEST_SKIP() << "no Toolkit II";
    std::ofstream(root / "d.txt") << "12345";
    struct timespec t[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // 9 September 2001
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "d.txt").c_str(), t, 0), 0);
    // QL time counts from 1961: 283996800 seconds before the Unix epoch.
    ZkResult r = basic("PRINT \"len \";FLEN(\\" + q(root / "d.txt") + ")\n"
                       "PRINT \"date \";FUPDT(\\" + q(root / "d.txt") + ")-1283996800\n"
                       "a=RESPR(64): SEXEC " + q(root / "prog") + ",a,64,4096\n"
                       "PRINT \"type \";FTYP(\\" + q(root / "prog") + ");\" data \";FDAT(\\" + q(root / "prog") + ")\n"
                       "OPEN_IN #3," + q(root / "d.txt") + ": PRINT \"pos \";FPOS(#3): GET #3\\4: PRINT \"pos \";FPOS(#3): CLOSE #3\n",
                       true);
    EXPECT_TRUE(has_lines_in_order(r.out, {"len 5", "date 0", "type 1 data 4096", "pos 0", "pos 4"})) << r.out;
    EXPECT_EQ(fs::file_size(root / "prog"), 64u);
    EXPECT_TRUE(fs::exists(root / ".-KAVO-"));  // the header of the program is kept beside it
}

TEST_F(Qvfs, PathOf300Characters)
{
    fs::path deep = root;
    while (deep.string().size() < 270) deep /= std::string(20, 'd');
    fs::create_directories(deep);
    fs::path file = deep / std::string(300 - deep.string().size() - 1, 'f');
    ASSERT_EQ(file.string().size(), 300u);
    std::ofstream(file) << "deep\n";
    ZkResult r = basic("OPEN_IN #3," + q(file) + ": INPUT #3,a$: CLOSE #3: PRINT \"got \";a$\n"
                       "OPEN #3," + q(file) + ": PRINT #3,\"DEEP\": CLOSE #3\n");
    EXPECT_TRUE(has_line(r.out, "got deep")) << r.out;
    EXPECT_EQ(slurp(file), "DEEP\n");
}

TEST_F(Qvfs, NamedPipeWithAndWithoutAWriter)
{
    fs::path fifo = root / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No writer yet: a read-only open and a read-write open both wait as long as the
    // caller's timeout says, and the emulator goes on meanwhile.
    ZkResult lone = basic("OPEN_IN #3," + q(fifo) + ": PRINT \"a\";INKEY$(#3,10);\"|\": CLOSE #3\n"
                          "OPEN #3," + q(fifo) + ": PRINT \"b\";INKEY$(#3,25);\"|\": CLOSE #3\n");
    EXPECT_TRUE(has_lines_in_order(lone.out, {"a|", "b|"})) << lone.out;
    EXPECT_EQ(lone.out.find("end of file"), std::string::npos) << lone.out;
    EXPECT_LT(lone.wall_seconds, 15.0);

    // A writer that has sent a line and keeps the pipe open.
    int w = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, "piped\n", 6), 6);
    ZkResult fed = basic("OPEN_IN #3," + q(fifo) + ": INPUT #3,a$: PRINT \"got \";a$: PRINT \"more\";INKEY$(#3,10);\"|\"\n");
    close(w);
    EXPECT_TRUE(has_lines_in_order(fed.out, {"got piped", "more|"})) << fed.out;
}

TEST_F(Qvfs, APipeOpenedBeforeItsWriterDeliversTheWritersLine)
{
    fs::path fifo = root / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(root / "kavorc") << "ROMDIR=" + rom_dir() + "/\nSYSROM=js_rom\n";
    ZkRun run;
    run.args = {"-p"};
    run.env["KAVO_CFG"] = (root / "kavorc").string();
    run.env["QL_ROM"] = std::nullopt;
    run.input = "OPEN_IN #3," + q(fifo) + ": PRINT \"opened\"\n"
                "INPUT #3,a$: PRINT \"got \";a$\n"
                "INPUT #3,b$\nPRINT \"after the end\"\n";
    ZkChild zk(run);
    ASSERT_TRUE(zk.wait_for_line("opened", 30000)) << zk.out();
    // The writer comes only now, sends its line and goes: then, and only then, the end.
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, "late line\n", 10), 10);
    ::close(w);
    ASSERT_TRUE(zk.wait_for_line("after the end", 30000)) << zk.out();
    ZkResult r = zk.finish();
    EXPECT_TRUE(has_lines_in_order(r.out, {"opened", "got late line", "end of file", "after the end"})) << r.out;
}

TEST_F(Qvfs, NamesThatAreNotQvfsAreLeftToOtherDevices)
{
    ZkResult r = basic("OPEN_IN #3,\"xvfs\"\nOPEN_IN #3,\"vfs_/etc/hostname\"\nOPEN_IN #3,\"xvfs_" + root.string().substr(1) +
                       "/none\"\n");
    EXPECT_EQ(count_lines(r.out, "not found"), 3) << r.out;
}

// A forked copy that ends wipes nothing of the RAM disk its parent goes on using.
TEST_F(Qvfs, ForkedCopyLeavesTheParentsRamDisk)
{
    fs::path ram = root / "ram";
    ZkResult r = basic("10 OPEN_NEW #4,ram1_keep: PRINT #4,\"kept\": CLOSE #4\n20 p=Fork_KAVO\n"
                       "30 IF p=0 THEN Kill_KAVO 0\n40 FOR i=1 TO 20000: NEXT i\n"
                       "50 OPEN_IN #4,ram1_keep: INPUT #4,a$: CLOSE #4: PRINT \"parent \";a$\nRUN\n",
                       false, "DEVICE=RAM1," + ram.string() + ",clean\n");
    EXPECT_TRUE(has_line(r.out, "parent kept")) << r.out;
    EXPECT_FALSE(fs::exists(ram));  // the parent, which made it, wipes it at its end
}

}  // namespace
