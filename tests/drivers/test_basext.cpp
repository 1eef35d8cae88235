// The SuperBASIC extensions: the procedure-linkage table and the keyword dispatch, with
// SuperBASIC's argument and stack vectors played by a few lines of 68000 code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"
#include "drivers/basic_extensions.h"
#include "drivers/host_keywords.h"
#include "drivers/device_driver.h"
#include "fake_qdos.h"
#include "harness.h"
#include "host/settings.h"
#include "host/process.h"
#include "time_scale.h"

namespace {

using namespace fake_qdos;

// BP.INIT records the table it is given; BV.CHRIX always has room; CA.GTLIN puts the long
// stored at 0x2034 on the arithmetic stack as one value (or fails when 0x2038 is set).
constexpr const char* kBasic = R"(
        .org 0
bpinit: move.l  %a1,0x2030.w
        moveq   #0,%d0
        rts
        .org 0x20
chrix:  moveq   #0,%d0
        rts
        .org 0x40
gtlin:  move.l  0x2038.w,%d0
        bne.s   9f
        subq.l  #4,0x58(%a6)
        movea.l 0x58(%a6),%a1
        move.l  0x2034.w,0(%a6,%a1.l)
        moveq   #1,%d3
9:      rts
)";

constexpr uint32_t kBasicCode = 0x1400;
constexpr uint32_t kTableSeen = 0x2030;
constexpr uint32_t kLongArg = 0x2034;
constexpr uint32_t kArgFails = 0x2038;
constexpr uint32_t kSbBase = 0x50000;  // A6
constexpr uint32_t kRip = 0x1000;      // arithmetic stack pointer, relative to A6

class Basic : public ::testing::Test {
protected:
    TestMachine m;

    void SetUp() override
    {
        REQUIRE_FAKE_QDOS(m);
        std::vector<uint16_t> words = assemble(kBasic);
        ASSERT_FALSE(words.empty());
        m.load(kBasicCode, words);
        poke_w(0x110, kBasicCode);
        poke_w(0x11A, kBasicCode + 0x20);
        poke_w(0x118, kBasicCode + 0x40);
        handler_table[0xAAB0] = BASEXTCmd;
        // The keyword list is made once per process; every test machine gets its table.
        if (!ext_list) init_bas_exts();
        else create_link_table(ext_list);
    }

    // Runs a keyword as SuperBASIC would, with `args` name-table entries of arguments.
    int32_t call(uint32_t code_addr, int args)
    {
        cpu.set_areg(6, kSbBase);
        poke_l(kSbBase + 0x58, kRip);
        cpu.set_areg(3, 0x60000);
        cpu.set_areg(5, 0x60000 + 8 * static_cast<uint32_t>(args));
        cpu.reg[4] = 0;
        call_entry(code_addr);
        return cpu.reg[0];
    }
    uint32_t result_at() const { return kSbBase + peek_l(kSbBase + 0x58); }
    std::string string_result() const
    {
        std::string s;
        uint32_t at = result_at();
        for (uint32_t i = 0; i < peek_w(at); ++i) s += static_cast<char>(peek_b(at + 2 + i));
        return s;
    }
};

BAS_PFENTRY* find(const char* name)
{
    for (BAS_PFENTRY* e = ext_list; e; e = e->link)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

// One entry of the table: returns the name and checks that its offset reaches the keyword's
// code; *pos moves to the next entry.
std::string entry(uint32_t* pos)
{
    uint32_t at = *pos;
    int16_t off = static_cast<int16_t>(peek_w(at));
    uint32_t len = peek_b(at + 2);
    std::string name;
    for (uint32_t i = 0; i < len; ++i) name += static_cast<char>(peek_b(at + 3 + i));
    uint32_t code = at + static_cast<uint32_t>(static_cast<int32_t>(off));
    EXPECT_EQ(peek_w(code), 0xAAB0) << name;
    BAS_PFENTRY* e = find(name.c_str());
    EXPECT_NE(e, nullptr) << name;
    if (e) {
        EXPECT_EQ(e->code_addr, code) << name;
    }
    *pos = at + ((3 + len + 1) & ~1u);
    return name;
}

TEST_F(Basic, TheTenKeywordsAreLinkedInOneTable)
{
    int count = 0;
    for (BAS_PFENTRY* e = ext_list; e; e = e->link) ++count;
    EXPECT_EQ(count, 10);
    const uint32_t base = peek_l(kTableSeen);
    ASSERT_GE(base, kHeapStart);

    EXPECT_EQ(peek_w(base), 2);  // one procedure of 9 characters: (1 + 9 + 7) / 8
    uint32_t pos = base + 2;
    EXPECT_EQ(entry(&pos), "Kill_KAVO");
    EXPECT_EQ(peek_w(pos), 0);
    EXPECT_EQ(peek_w(pos + 2), 11);  // nine functions of 76 characters: (9 + 76 + 7) / 8
    pos += 4;
    std::vector<std::string> functions;
    for (int i = 0; i < 9; ++i) functions.push_back(entry(&pos));
    EXPECT_EQ(functions, (std::vector<std::string>{"SCR_YLIM", "SCR_XLIM", "getYres", "getXres", "getXarg$",
                                                    "getXargC", "Fork_KAVO", "getXenv$", "KAVO_RELEASE$"}));
    EXPECT_EQ(peek_w(pos), 0);
    EXPECT_EQ(peek_w(pos + 2), 0);
    // The code follows the table, inside the block that was allocated for both.
    EXPECT_GT(find("SCR_YLIM")->code_addr, pos + 2);
    EXPECT_LE(find("KAVO_RELEASE$")->code_addr + 2, peek_l(kHeap));
}

TEST_F(Basic, KeywordsAnswerOnTheArithmeticStack)
{
    EXPECT_EQ(call(find("SCR_XLIM")->code_addr, 0), 0);
    EXPECT_EQ(cpu.reg[4], 3);  // an integer
    EXPECT_EQ(peek_l(kSbBase + 0x58), kRip - 2);
    EXPECT_EQ(cpu.areg(1), kRip - 2);
    EXPECT_EQ(peek_w(result_at()), static_cast<uint32_t>(qlscreen.xres));
    EXPECT_EQ(pc_address(), kHostPC);  // back to SuperBASIC

    EXPECT_EQ(call(find("KAVO_RELEASE$")->code_addr, 0), 0);
    EXPECT_EQ(cpu.reg[4], 1);  // a string
    EXPECT_EQ(string_result(), "2017-02-19");

    EXPECT_EQ(call(find("SCR_YLIM")->code_addr, 1), QERR_BP);
    EXPECT_EQ(call(find("KAVO_RELEASE$")->code_addr, 2), QERR_BP);
}

TEST_F(Basic, CommandLineArguments)
{
    const int argc0 = settings.argc, optind0 = settings.first_argument;
    char** argv0 = settings.argv;
    char prog[] = "zk", opt[] = "-v", one[] = "1", foo[] = "foo", bar[] = "bar";
    char* args[] = {prog, opt, one, foo, bar, nullptr};
    settings.argc = 5;
    settings.argv = args;
    settings.first_argument = 3;

    EXPECT_EQ(call(find("getXargC")->code_addr, 0), 0);
    EXPECT_EQ(peek_w(result_at()), 3);

    const struct {
        int32_t n;
        const char* want;
    } cases[] = {{0, "zk"}, {1, "foo"}, {2, "bar"}, {3, ""}, {-1, ""}};
    for (const auto& c : cases) {
        poke_l(kLongArg, static_cast<uint32_t>(c.n));
        EXPECT_EQ(call(find("getXarg$")->code_addr, 1), 0) << c.n;
        EXPECT_EQ(string_result(), c.want) << c.n;
        EXPECT_EQ(peek_l(kSbBase + 0x58) & 1, 0u) << c.n;
    }
    poke_l(kArgFails, static_cast<uint32_t>(QERR_XP));
    EXPECT_EQ(call(find("getXarg$")->code_addr, 1), QERR_BP);
    poke_l(kArgFails, 0);
    EXPECT_EQ(call(find("getXarg$")->code_addr, 0), QERR_BP);

    settings.argc = argc0;
    settings.argv = argv0;
    settings.first_argument = optind0;
}

bas_err answer_42() { return 42; }

TEST_F(Basic, DispatchByAddressAndUnknownAddresses)
{
    BAS_PFENTRY mine{"MINE", kBasFunction, answer_42, 0, nullptr};
    BAS_PFENTRY* saved = ext_list;
    ext_list = &mine;
    create_link_table(ext_list);
    ASSERT_NE(mine.code_addr, 0u);
    EXPECT_EQ(call(mine.code_addr, 0), 42);

    // 0xAAB0 somewhere else belongs to no keyword: back to the caller with a message.
    poke_w(0x7000, 0xAAB0);
    testing::internal::CaptureStderr();
    call(0x7000, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zk: problem with basic extension\n");
    EXPECT_EQ(pc_address(), kHostPC);
    ext_list = saved;
}

TEST_F(Basic, WrongEntryTypeLinksNothing)
{
    BAS_PFENTRY bad{"BAD", 3, answer_42, 0, nullptr};
    const uint32_t heap = peek_l(kHeap);
    poke_l(kTableSeen, 0);
    testing::internal::CaptureStderr();
    create_link_table(&bad);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zk: wrong basic extension type 3\n");
    EXPECT_EQ(peek_l(kHeap), heap);
    EXPECT_EQ(peek_l(kTableSeen), 0u);
}

// Fork_KAVO's answer for what fork() gave: the child sees 0 and a failure stays negative; the
// parent sees a positive SuperBASIC integer whatever the child's pid.
TEST(ForkAnswer, ParentAlwaysSeesAPositiveInteger)
{
    struct Case {
        int pid, answer;
    } cases[] = {
        {0, 0},          {-1, -1},       {1, 1},        {300, 300},      {32767, 32767},
        {32768, 1},      {40000, 1},     {65535, 1},    {65536, 1},      {65537, 1},
        {131072, 1},     {4194304, 1},   {0x7FFFFFFF, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(fork_answer(c.pid), c.answer) << c.pid;
}

}  // namespace

namespace {

// The state letter of a process in /proc/PID/stat, or 0 when it is gone.
char process_state(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* p = std::strrchr(buf, ')');
    return n && p && p[1] == ' ' ? p[2] : 0;
}

}  // namespace

// A copy made by Fork_KAVO that ends is reaped like every other child of zk: nothing about
// it appears among the QL's output.
TEST(ForkedCopy, EndsWithoutAWordOnTheOutput)
{
    const pid_t pid = do_fork();
    if (pid == 0) _exit(0);
    ASSERT_GT(pid, 0);
    // Reaped only once it has ended, as the run loop does on SIGCHLD.
    const auto until = std::chrono::steady_clock::now() + test_time::scaled(std::chrono::seconds(10));
    while (process_state(pid) != 'Z' && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(process_state(pid), 'Z');
    testing::internal::CaptureStdout();
    reap_children();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(process_state(pid), 0) << "not reaped";
}
