// Writing QL-format medium images through the real zk binary, watched from outside while zk
// runs: files grown over many blocks and groups, truncated and deleted, with the map checked
// in the image bytes after each step; read-only images; a second emulator refused while the
// first holds the image, and the image let go 3 seconds after the last close; the speed of
// a large load. Also shows that the independent image checker finds the faults it is for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "e2e/image_drives.h"

namespace image_e2e {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// What PRINT #4,"line ";i writes for i = 0 .. n-1.
std::string printed_lines(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// The bytes of a RESPR area whose long at offset i holds i (POKE_L a+i,i).
std::string counting_longs(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i + 4 <= n; i += 4)
        for (size_t k = 0; k < 4; ++k) s[i + k] = static_cast<char>(i >> (24 - 8 * k));
    return s;
}

// ---------------------------------------------------------------------------------------
// The checker itself: a sound generated image, and one fault put into it at a time.

// A floppy map entry: file number in the upper 12 bits, block of the file in the lower 12.
void set_map_entry(std::vector<uint8_t>& l, int block, int file, int n)
{
    const uint32_t v = static_cast<uint32_t>(file) << 12 | static_cast<uint32_t>(n);
    const size_t at = 0x60 + 3 * static_cast<size_t>(block);
    qdimg::put16(l, at, v >> 8);
    l[at + 2] = static_cast<uint8_t>(v);
}

struct Corruption {
    const char* what;
    bool floppy;
    void (*apply)(std::vector<uint8_t>& logical);
    const char* fault;  // a part of the expected fault line
};

const Corruption kCorruptions[] = {
    {"free count", true, [](std::vector<uint8_t>& l) { qdimg::put16(l, 0x14, 1428); }, "free sectors"},
    {"block owned twice", true, [](std::vector<uint8_t>& l) { set_map_entry(l, 9, 2, 1); },
     "twice"},
    {"hole in a file", true, [](std::vector<uint8_t>& l) { l[0x60 + 3 * 5] = 0xFD; }, "lacks blocks"},
    {"orphan block", true, [](std::vector<uint8_t>& l) { set_map_entry(l, 20, 9, 0); },
     "no directory entry"},
    {"directory length", true, [](std::vector<uint8_t>& l) { qdimg::put16(l, 0x24, 100); }, "directory length"},
    {"file length", true, [](std::vector<uint8_t>& l) { qdimg::put32(l, 3 * 512 + 64, 4000); }, "blocks"},
    {"free chain count", false, [](std::vector<uint8_t>& l) { qdimg::put16(l, 0x2C, 1000); }, "free chain"},
    {"cycle", false, [](std::vector<uint8_t>& l) { qdimg::put16(l, 0x40 + 2 * 10, 9); }, "belongs to"},
    {"shared group", false, [](std::vector<uint8_t>& l) { qdimg::put16(l, 0x40 + 2 * 4, 12); }, "belongs to"},
    {"lost group", false, [](std::vector<uint8_t>& l) { qdimg::put16(l, 0x40 + 2 * 8, 0); }, "lost"},
};

TEST(ImageDrivesChecker, FindsEachKindOfFault)
{
    // The floppy through its logical sectors (the generator's own layout); the hard disk
    // is linear anyway.
    for (const Corruption& c : kCorruptions) {
        std::vector<uint8_t> bytes;
        if (c.floppy) {
            qdimg::Floppy f(false, 1440, 3, 0);
            f.set_map(1, 0, 0);
            f.add_file(1, {2});
            f.add_file(2, {5, 3});
            qdimg::write_directory(f.logical, {1}, 3, {qdimg::entry("prog", 100), qdimg::entry("data", 3064)});
            f.set_dir_length(3 * 64);
            f.recount_free();
            EXPECT_TRUE(qdcheck::Image(f.image()).check().empty()) << faults_of(qdcheck::Image(f.image()));
            c.apply(f.logical);
            bytes = f.image();
        } else {
            bytes = qlwa_image();
            EXPECT_TRUE(qdcheck::Image(bytes).check().empty()) << faults_of(qdcheck::Image(bytes));
            c.apply(bytes);
        }
        const std::string faults = faults_of(qdcheck::Image(bytes));
        EXPECT_NE(faults.find(c.fault), std::string::npos) << c.what << ":\n" << faults;
    }
}

// ---------------------------------------------------------------------------------------

using ImageDrivesWrite = ImageDriveTest;

// A file grown over many blocks (PRINT # on the floppy) and groups (SBYTES of a 100 KB area
// on the hard disk, in a subdirectory), truncated with Toolkit II (positioned by GET and
// BGET), then deleted. After each step, while zk goes on running, the image bytes hold the
// file and a sound map with the right free counts, and DIR shows the same counts.
TEST_P(ImageDrivesWrite, GrowTruncateDeleteKeepTheMapSound)
{
    ZkChild zk(script_run(""));
    auto step = [&](const std::string& lines, const std::string& marker) {
        zk.send(lines + "PRINT \"" + marker + "\"\n");
        return zk.wait_for_line(marker, 30000);
    };
    const std::string lines = printed_lines(3000);     // 28890 bytes: 19 blocks
    const std::string longs = counting_longs(102400);  // 102464 with the header: 51 groups
    ASSERT_TRUE(step("OPEN_NEW #4,flp1_grow: FOR i=0 TO 2999: PRINT #4,\"line \";i\nCLOSE #4\n"
                     "a=RESPR(102400): FOR i=0 TO 102399 STEP 4: POKE_L a+i,i\nSBYTES win1_d_grow,a,102400\n"
                     "DIR flp1_\nDIR win1_d_\n",
                     "grown"))
        << zk.out();
    {
        const qdcheck::Image dd = image(flp1), wa = image(win1);
        EXPECT_SOUND(dd);
        EXPECT_SOUND(wa);
        EXPECT_EQ(dd.contents("grow").value_or("missing"), lines);
        EXPECT_TRUE(wa.contents("d_grow") == longs) << "d_grow differs";
        EXPECT_EQ(dd.free_sectors(), 1425 - 19 * 3);
        EXPECT_EQ(wa.free_sectors(), 4048 - 51 * 4);
        EXPECT_TRUE(has_lines_in_order(zk.out(), {sectors_line(1425 - 57, 1440), "prog", "data", "grow",
                                                  sectors_line(4048 - 204, 4096), "d_grow"}))
            << zk.out();
    }
    if (tk2()) {
        // 1000 bytes (1064 with the header) keep one block; 5000 bytes keep three groups.
        ASSERT_TRUE(step("OPEN #4,flp1_grow: GET #4\\1000: TRUNCATE #4: CLOSE #4\n"
                         "OPEN #4,win1_d_grow: BGET #4\\5000: TRUNCATE #4: CLOSE #4\n"
                         "PRINT FLEN(\\flp1_grow);\" \";FLEN(\\win1_d_grow)\nDIR flp1_\nDIR win1_d_\n",
                         "truncated"))
            << zk.out();
        const qdcheck::Image dd = image(flp1), wa = image(win1);
        EXPECT_SOUND(dd);
        EXPECT_SOUND(wa);
        EXPECT_EQ(dd.contents("grow").value_or("missing"), lines.substr(0, 1000));
        EXPECT_TRUE(wa.contents("d_grow") == longs.substr(0, 5000)) << "d_grow differs";
        EXPECT_EQ(dd.free_sectors(), 1425 - 3);
        EXPECT_EQ(wa.free_sectors(), 4048 - 3 * 4);
        EXPECT_TRUE(has_lines_in_order(zk.out(), {"grown", "1000 5000", sectors_line(1422, 1440), "grow",
                                                  sectors_line(4036, 4096), "d_grow"}))
            << zk.out();
    }
    // A creation is written back at once, while its channel is still open: the entry and
    // the first block are on the medium.
    ASSERT_TRUE(step("OPEN_NEW #5,flp1_fresh: OPEN_NEW #6,win1_d_e_fresh\n", "created")) << zk.out();
    {
        const qdcheck::Image dd = image(flp1), wa = image(win1);
        EXPECT_SOUND(dd);
        EXPECT_SOUND(wa);
        EXPECT_EQ(dd.contents("fresh").value_or("missing"), "");
        EXPECT_EQ(wa.contents("d_e_fresh").value_or("missing"), "");
    }
    ASSERT_TRUE(step("CLOSE #5: CLOSE #6: DELETE flp1_fresh: DELETE win1_d_e_fresh\n"
                     "DELETE flp1_grow\nDELETE win1_d_grow\nDIR flp1_\nDIR win1_d_\n",
                     "deleted"))
        << zk.out();
    {
        const qdcheck::Image dd = image(flp1), wa = image(win1);
        EXPECT_SOUND(dd);
        EXPECT_SOUND(wa);
        EXPECT_FALSE(dd.find("grow").has_value());
        EXPECT_FALSE(wa.find("d_grow").has_value());
        EXPECT_EQ(dd.free_sectors(), 1425);
        EXPECT_EQ(wa.free_sectors(), 4048);
        // The listings after the deletes: the counts are back, the files gone.
        const std::string after = zk.out().substr(zk.out().rfind("created"));
        EXPECT_TRUE(has_lines_in_order(after, {sectors_line(1425, 1440), "prog", "data", sectors_line(4048, 4096),
                                               dir_line("d_e"), "d_f", "deleted"}))
            << after;
        EXPECT_EQ(after.find("grow\n"), std::string::npos) << after;
    }
    const ZkResult r = zk.finish();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

// An image that zk may only read: listed, loaded and copied from; every kind of write is
// refused with "read only" and the image bytes stay as they were. As root, whom file modes
// do not stop, zk runs as the user nobody.
TEST_P(ImageDrivesWrite, ReadOnlyImageIsReadAndNeverWritten)
{
    for (const fs::path& p : {flp1, win1}) chmod(p.c_str(), 0444);
    chmod(mdv.c_str(), 0777);
    const std::string dd_before = slurp(flp1), wa_before = slurp(win1);
    ZkRun as;
    if (geteuid() == 0) {
        as.as_user = std::make_pair(uid_t{65534}, gid_t{65534});
        reachable_by_all(as);
    }

    std::string script = "DIR flp1_\nLOAD flp1_prog\nLIST\nRUN\nCOPY win1_top TO mdv1_top\nPRINT \"read\"\n";
    const char* refused[] = {"SAVE flp1_new", "DELETE flp1_data", "OPEN_NEW #4,win1_d_new", "DELETE win1_d_f",
                             "COPY flp1_prog TO win1_copy"};
    for (size_t i = 0; i < std::size(refused); ++i)
        script += "PRINT \"case w" + std::to_string(i) + "\"\n" + refused[i] + "\nPRINT \"done w" + std::to_string(i) +
                  "\"\n";
    if (tk2()) script += "PRINT \"case o\"\nSAVE_O flp1_prog\nPRINT \"done o\"\n";
    script += channel_op_routine();
    const int ops[] = {0x07, 0x46, 0x49, 0x4B};
    for (int op : ops) script += channel_op(std::to_string(op), "flp1_data", 0, op);
    script += channel_op("dir", "win1_d", 4, 0x07);
    ZkResult r = basic(script, as);

    EXPECT_TRUE(has_lines_in_order(r.out, {medium_line("TESTDISK  "), sectors_line(1425, 1440), "prog", "data",
                                           "10 PRINT \"sum is \";6*7", "sum is 42", "from the image", "read"}))
        << r.out;
    EXPECT_EQ(slurp(mdv / "top"), top_data());
    const std::vector<std::string> ro = {"read only"};
    for (size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(lines_between(r.out, "case w" + std::to_string(i), "done w" + std::to_string(i)), ro)
            << refused[i] << "\n"
            << r.out;
    if (tk2()) {
        EXPECT_EQ(lines_between(r.out, "case o", "done o"), ro) << r.out;
    }
    for (int op : ops)
        EXPECT_EQ(lines_between(r.out, "case " + std::to_string(op), "done " + std::to_string(op)), ro)
            << "operation " << op << "\n"
            << r.out;
    EXPECT_EQ(lines_between(r.out, "case dir", "done dir"), ro) << r.out;
    // Read-only opens take no lock.
    EXPECT_EQ(r.err.find("could not lock"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(flp1) == dd_before) << "the read-only floppy image changed";
    EXPECT_TRUE(slurp(win1) == wa_before) << "the read-only hard-disk image changed";
}

// Whether another process holds a lock on the first 1024 bytes of the image (zk's lock is
// one of the open file description, which the host reports without its holder's pid).
bool image_locked(const fs::path& p)
{
    const int fd = open(p.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 1024;
    const int rc = fcntl(fd, F_GETLK, &lk);
    close(fd);
    return rc == 0 && lk.l_type != F_UNLCK;
}

// While one zk holds a file open on a writable image, a second zk on the same image is
// refused: it reports the lock on standard error and finds nothing there. Once the first
// has closed the file and let the idle medium go (after 3 seconds), the second can use it.
TEST_P(ImageDrivesWrite, SecondEmulatorIsRefusedWhileTheFirstHoldsTheImage)
{
    ZkChild a(script_run("OPEN #4,win1_d_f\nPRINT \"held\"\n"));
    ASSERT_TRUE(a.wait_for_line("held", 20000)) << a.out();
    const std::string probe = "DIR win1_\nPRINT \"b1\"\nOPEN_IN #5,win1_top: INPUT #5,l$: PRINT l$\nPRINT \"b2\"\n";
    ZkResult b = basic(probe);
    EXPECT_NE(b.err.find("could not lock file/device"), std::string::npos) << b.err;
    EXPECT_EQ(lines_between(b.out, "b1", "b2"), std::vector<std::string>{"not found"}) << b.out;
    // QDOS's DIR reports "not found"; Toolkit II's then goes on to list its default
    // directory instead. Neither lists the image.
    if (!tk2()) {
        EXPECT_TRUE(has_lines_in_order(b.out, {"not found", "b1"})) << b.out;
    }
    EXPECT_FALSE(has_line(b.out, "top")) << b.out;

    a.send("CLOSE #4\nPRINT \"released\"\n");
    ASSERT_TRUE(a.wait_for_line("released", 20000)) << a.out();
    const Clock::time_point closed = Clock::now();
    bool usable = false;
    // Each probe is a whole run of zk, which a loaded machine (or a sanitizer build) makes
    // slow: the bound only catches a lock that is never let go.
    while (!usable && seconds_since(closed) < 20 * test_time::scale()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        b = basic(probe);
        // A probe that runs while the lock goes may be refused the directory and then
        // given the file: only a run refused nothing counts as the image let go.
        const bool refused = b.err.find("could not lock file/device") != std::string::npos;
        usable = !refused && has_line(b.out, "line 0000");
        EXPECT_TRUE(usable || refused) << "a probe failed without being refused:\n" << b.out << b.err;
    }
    EXPECT_TRUE(usable) << "still refused 20 s after the close:\n" << b.out << b.err;
    // Not before 3 s (less a little: the test sees the close a moment after it happened).
    EXPECT_GT(seconds_since(closed), 2.7);
    EXPECT_TRUE(has_lines_in_order(b.out, {medium_line("HARDDISKVO"), dir_line("d"), "top", "b1", "line 0000", "b2"}))
        << b.out;
    EXPECT_EQ(b.err.find("could not lock"), std::string::npos) << b.err;
    const ZkResult ra = a.finish();
    EXPECT_TRUE(ra.exited);
}

// An open that fails (a file that is not there, on a floppy and on the hard disk) leaves the
// image unlocked at once, while zk runs on: a second zk uses it straight away.
TEST_P(ImageDrivesWrite, AFailedOpenLetsTheImageGoAtOnce)
{
    ZkChild a(script_run("OPEN_IN #4,win1_nosuch\nOPEN_IN #5,flp1_nosuch\nPRINT \"tried\"\n"));
    ASSERT_TRUE(a.wait_for_line("tried", 20000)) << a.out();
    EXPECT_TRUE(has_lines_in_order(a.out(), {"not found", "not found", "tried"})) << a.out();
    EXPECT_FALSE(image_locked(win1)) << "the hard disk is still locked after the failed open";
    EXPECT_FALSE(image_locked(flp1)) << "the floppy is still locked after the failed open";
    const ZkResult b = basic("OPEN_IN #5,win1_top: INPUT #5,l$: PRINT l$: CLOSE #5\n"
                             "OPEN_IN #5,flp1_data: INPUT #5,l$: PRINT l$: CLOSE #5\n");
    EXPECT_EQ(b.err.find("could not lock"), std::string::npos) << b.err;
    const std::vector<std::string> lines = lines_of(b.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("line 0000")), 2) << b.out;
    EXPECT_EQ(kill(a.pid(), 0), 0) << "zk ended";
    // The first zk takes the image again when it next needs it.
    a.send("OPEN_IN #4,win1_top: INPUT #4,l$: PRINT l$\nPRINT \"again\"\n");
    ASSERT_TRUE(a.wait_for_line("again", 20000)) << a.out();
    EXPECT_TRUE(has_lines_in_order(a.out(), {"tried", "line 0000", "again"})) << a.out();
    EXPECT_TRUE(image_locked(win1));
    EXPECT_TRUE(a.finish().exited);
}

// The lock is held by zk's own process while a channel is open, however long; after the last
// close it goes within 3 to 8 seconds, while zk runs on.
TEST_P(ImageDrivesWrite, ImageIsLetGoThreeSecondsAfterTheLastClose)
{
    EXPECT_FALSE(image_locked(win1));
    ZkChild a(script_run("OPEN #4,win1_top\nPRINT \"held\"\n"));
    ASSERT_TRUE(a.wait_for_line("held", 20000)) << a.out();
    EXPECT_TRUE(image_locked(win1));
    // Another file opened and closed meanwhile does not let the medium go.
    a.send("OPEN_IN #5,win1_d_f: CLOSE #5\nPRINT \"second\"\n");
    ASSERT_TRUE(a.wait_for_line("second", 20000)) << a.out();
    const Clock::time_point held = Clock::now();
    while (seconds_since(held) < 4.5) a.pump(50);
    EXPECT_TRUE(image_locked(win1)) << "let go while a channel was open";

    a.send("CLOSE #4\nPRINT \"closed\"\n");
    ASSERT_TRUE(a.wait_for_line("closed", 20000)) << a.out();
    const Clock::time_point closed = Clock::now();
    bool locked = true;
    while (locked && seconds_since(closed) < 8 * test_time::scale()) {
        a.pump(50);
        locked = image_locked(win1);
    }
    const double after = seconds_since(closed);
    EXPECT_FALSE(locked) << "still locked 8 s after the last close";
    // More than 3 s after the close, which the test sees a moment late.
    EXPECT_GE(after, 2.7) << "let go too early";
    std::printf("image let go %.2f s after the last close\n", after);
    EXPECT_EQ(kill(a.pid(), 0), 0) << "zk ended";
    // The next access reads the medium afresh and so sees what another program changed in
    // the meantime: here the name of the root's second entry, "top", becomes "new".
    {
        std::fstream f(win1, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2 * 4 * 512 + 2 * 64 + 16);
        f.write("new", 3);
    }
    a.send("DIR win1_\nPRINT \"again\"\n");
    ASSERT_TRUE(a.wait_for_line("again", 20000)) << a.out();
    EXPECT_TRUE(has_lines_in_order(a.out(), {"closed", medium_line("HARDDISKVO"), "new", "again"})) << a.out();
    EXPECT_TRUE(image_locked(win1));
    const ZkResult r = a.finish();
    EXPECT_TRUE(r.exited);
}

// Loading a 1 MB file from a hard-disk image into memory, timed as the difference between
// whole zk runs with and without the LBYTES (medians of several runs).
TEST_P(ImageDrivesWrite, LoadsAMegabyteQuickly)
{
    constexpr size_t kSize = 1048576;
    qdimg::Winchester w(4, 1200);
    // A chain of 513 groups, every other group from 10 on.
    std::vector<int> chain;
    for (int g = 10; chain.size() < (kSize + 64 + 2047) / 2048; g += 2) chain.push_back(g);
    w.add_chain({2});
    w.add_chain(chain);
    qdimg::write_directory(w.img, {2}, 4, {qdimg::entry("mega", 64 + kSize, 0, 10)});
    w.set_root(2, 2 * 64);
    const std::string data = all_byte_values(kSize);
    qdimg::write_stream(w.img, chain, 4, 64, to_bytes(data));
    qdimg::write_file(win1.string(), w.img);

    auto byte = [&](size_t k) { return std::to_string(static_cast<unsigned char>(data[k])); };
    const std::string probe = byte(1) + "," + byte(524287) + "," + byte(kSize - 1);
    auto timed = [&](bool load) {
        const std::string s = std::string("a=RESPR(1048576)\n") + (load ? "LBYTES win1_mega,a\n" : "") +
                              "PRINT PEEK(a+1);\",\";PEEK(a+524287);\",\";PEEK(a+1048575)\n";
        const ZkResult r = basic(s);
        if (load) {
            EXPECT_TRUE(has_line(r.out, probe)) << r.out;
        }
        return r.wall_seconds;
    };
    std::vector<double> with, without;
    for (int i = 0; i < 5; ++i) {
        without.push_back(timed(false));
        with.push_back(timed(true));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double cost = median(with) - median(without);
    std::printf("LBYTES of 1 MB from a QLWA image: %.3f s (runs %.3f s with, %.3f s without)\n", cost,
                median(with), median(without));
#if defined(__SANITIZE_ADDRESS__)
#define ZK_IMG_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_IMG_SANITIZED 1
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(ZK_IMG_SANITIZED)
    EXPECT_LT(cost, 0.3);
#endif
}

INSTANTIATE_TEST_SUITE_P(RomSetups, ImageDrivesWrite, ::testing::ValuesIn(kRomSetups), setup_name);

}  // namespace
}  // namespace image_e2e
