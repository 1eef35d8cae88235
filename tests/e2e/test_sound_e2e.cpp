// The SOUND device and the beeper in the running emulator, under both ROMs: samples in a FIFO
// that the test reads, ALSA pointed at a file, the idle cost of an open channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "devices/sound_samples.h"
#include "e2e/basic_script.h"
#include "e2e/output_lines.h"
#include "e2e/zk_process.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Samples per second of the beeper's output, one byte each, so a byte count divided by this rate
// is a time in seconds.
constexpr int kBeepRate = 22050;

// 2 % of a core is the figure for the optimised build; a sanitizer or unoptimised build runs
// the same idle loop several times slower and is only held to giving most of the CPU back.
#if defined(__SANITIZE_ADDRESS__)
#define ZK_SOUND_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test needs an #if of its own: a preprocessor that lacks __has_feature cannot parse
// the call, even behind a defined() on the same line.
#define ZK_SOUND_SANITIZED 1
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(ZK_SOUND_SANITIZED)
constexpr double kIdleShare = 0.02;
#else
constexpr double kIdleShare = 0.5;
#endif

// Reads a FIFO in a thread of its own for as long as the test runs.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
    {
        mkfifo(path.c_str(), 0600);
        // Non-blocking, so the open returns although no writer exists yet. The read end then stays
        // open for the life of the object, and a writer finds a reader whenever it opens the FIFO.
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // Started last, because run() uses fd_ without a lock.
        thread_ = std::thread([this] { run(); });
    }
    ~FifoReader()
    {
        // The order matters: run() sees the flag within a few milliseconds, and only after the
        // join is fd_ out of use and free to be closed.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(m_);
        return data_.size();
    }
    std::string data()
    {
        std::lock_guard<std::mutex> g(m_);
        // Returns a copy, so the caller can examine it while the thread goes on appending.
        return data_;
    }
    // Waits until n bytes have come, or nothing more has come for quiet.
    void wait_for(size_t n, std::chrono::milliseconds quiet = 1500ms, std::chrono::seconds limit = 20s)
    {
        // Ends on n bytes, on silence or at the limit, and does not tell which, so callers check
        // the size themselves. The quiet time also runs before the first byte: with the defaults,
        // a stream that has not begun after 1.5 s ends the wait.
        const auto until = Clock::now() + limit;
        size_t last = size();
        auto changed = Clock::now();
        while (Clock::now() < until) {
            size_t now = size();
            if (now >= n) return;
            if (now != last) {
                last = now;
                changed = Clock::now();
            } else if (Clock::now() - changed > quiet) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    void run()
    {
        char buf[65536];
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            // The 5 ms timeout bounds how long a silent FIFO can delay the look at stop_. The
            // result is not needed, since the non-blocking read copes with an empty FIFO.
            poll(&p, 1, 5);
            ssize_t n = read(fd_, buf, sizeof buf);
            // End of file (0) and no data (-1) are treated alike: a writer that closes the FIFO
            // may be followed by another, so neither ends the loop.
            if (n > 0) {
                std::lock_guard<std::mutex> g(m_);
                data_.append(buf, static_cast<size_t>(n));
            } else {
                std::this_thread::sleep_for(2ms);  // no writer: read gives 0 at once
            }
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    // Guards data_ alone; fd_ is set before the thread starts and closed after it has ended.
    std::mutex m_;
    std::string data_;
    std::thread thread_;
};

class SoundRun : public ::testing::TestWithParam<const char*> {
protected:
    ScratchDir scratch{"zk-sound-e2e"};
    void SetUp() override
    {
        if (!std::filesystem::exists(rom_path(GetParam()))) GTEST_SKIP() << "no ROM " << rom_path(GetParam());
        dir_ = scratch.path();
        fifo_ = dir_ + "/dsp";
        reader_ = std::make_unique<FifoReader>(fifo_);
    }
    void TearDown() override
    {
        reader_.reset();
    }
    std::string config() const
    {
        return "ROMDIR=" + rom_dir() + "\nSYSROM=" + GetParam() + "\nSOUND_DEVICE=" + fifo_ + "\nCPU_HOG=0\n";
    }
    ZkRun child_run() const { return script_mode_run(dir_ + "/cfg", config()); }

    std::string dir_, fifo_;
    std::unique_ptr<FifoReader> reader_;
};

TEST_P(SoundRun, BytesWrittenBySuperBasicArriveIntactAndInOrder)
{
    // 3000 bytes run through all 256 values eleven times and on to 184, so zero bytes and line
    // feeds are covered too. The semicolon after CHR$ keeps PRINT from adding a line feed of its
    // own.
    run_basic_script(dir_ + "/cfg", config(),
                     "OPEN #4,sound\nFOR i=1 TO 3000: PRINT #4,CHR$(i MOD 256);\nCLOSE #4\n");
    reader_->wait_for(3000);
    std::string want;
    for (int i = 1; i <= 3000; ++i) want += static_cast<char>(i % 256);
    std::string got = reader_->data();
    EXPECT_EQ(got.size(), 3000u);
    // Finds the first wrong byte for the message; comparing with EXPECT_TRUE keeps 3000 binary
    // bytes out of the log.
    size_t first = 0;
    while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
    EXPECT_TRUE(got == want) << "first difference at " << first;
}

TEST_P(SoundRun, OneChannelAtATimeAndPresetsChecked)
{
    // While #4 holds the device, a second OPEN must report "in use" and the malformed name "bad
    // parameter"; after the CLOSE the device can be opened again.
    ZkResult r = run_basic_script(dir_ + "/cfg", config(),
                                  "OPEN #4,sound3\nOPEN #5,sound\nOPEN #5,sounds3\nCLOSE #4\nOPEN #5,sound\n"
                                  "PRINT \"reopened\"\n");
    EXPECT_TRUE(has_line(r.out, "in use")) << r.out;
    EXPECT_TRUE(has_line(r.out, "bad parameter")) << r.out;
    EXPECT_TRUE(has_line(r.out, "reopened")) << r.out;
}

TEST_P(SoundRun, BeepToneHasItsPitchAndLength)
{
    ZkChild zk(child_run());
    zk.send("BEEP 10000,30\nPRINT BEEPING\nREPEAT w: IF NOT BEEPING THEN EXIT w\nPRINT BEEPING\n");
    ASSERT_TRUE(zk.wait_for_line("1", 20000)) << zk.out();
    // The clock starts when the test sees the "1", not when the tone begins, so the span can come
    // out shorter than 0.72 s. The limits below are wide for that reason.
    auto on = Clock::now();
    ASSERT_TRUE(zk.wait_for_line("0", 20000)) << zk.out();
    double sounded = std::chrono::duration<double>(Clock::now() - on).count();
    zk.finish();

    const double want_samples = 10000 * 72e-6 * kBeepRate;  // 15876
    reader_->wait_for(static_cast<size_t>(want_samples));
    std::string s = reader_->data();
    EXPECT_NEAR(static_cast<double>(s.size()), want_samples, want_samples * 0.05);
    // Pitch 30 gives 11447 / 40.6, about 282 Hz, or some 203 periods in 0.72 s.
    const double want_hz = 11447.0 / (10.6 + 30);
    EXPECT_NEAR(crossing_frequency(s, 0, s.size(), kBeepRate), want_hz, want_hz * 0.05);
    // BEEPING went to 0 when the tone's 0.72 s were over, not before.
    EXPECT_GT(sounded, 0.5);
    EXPECT_LT(sounded, 3.0);
}

TEST_P(SoundRun, BeepAloneStopsTheTone)
{
    ZkChild zk(child_run());
    // Duration 0 sets no end: the tone goes on until the BEEP without parameters.
    zk.send("BEEP 0,30\nPRINT \"on\"\n");
    ASSERT_TRUE(zk.wait_for_line("on", 20000)) << zk.out();
    // Half a second of tone, 11025 bytes, holds about 141 periods, enough for the frequency check
    // at the end.
    reader_->wait_for(kBeepRate / 2, 3000ms);
    ASSERT_GE(reader_->size(), static_cast<size_t>(kBeepRate / 2));
    zk.send("PRINT BEEPING\nBEEP\nPRINT BEEPING\n");
    ASSERT_TRUE(zk.wait_for_line("1", 20000)) << zk.out();
    ASSERT_TRUE(zk.wait_for_line("0", 20000)) << zk.out();
    size_t at_stop = reader_->size();
    // Lets samples already on their way arrive; after this the count must stand still.
    std::this_thread::sleep_for(700ms);
    size_t after = reader_->size();
    // At most what was written ahead of time (0.1 s) and a few ticks.
    EXPECT_LT(after - at_stop, static_cast<size_t>(kBeepRate / 4));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reader_->size(), after);
    std::string s = reader_->data();
    const double want_hz = 11447.0 / 40.6;
    EXPECT_NEAR(crossing_frequency(s, 0, s.size(), kBeepRate), want_hz, want_hz * 0.05);
    zk.finish();
}

TEST_P(SoundRun, SweepChangesTheFrequencyOverTime)
{
    // From pitch 0 to pitch 100 one step every 50 x 72 us: the far end after 0.36 s.
    run_basic_script(dir_ + "/cfg", config(),
                     "BEEP 13889,0,100,50,1\nREPEAT w: IF NOT BEEPING THEN EXIT w\n");
    reader_->wait_for(kBeepRate);
    std::string s = reader_->data();
    // 13889 x 72 us is one second, so about 22050 samples are due.
    ASSERT_GT(s.size(), static_cast<size_t>(kBeepRate * 0.9));
    // The first 441 samples last 20 ms, in which the pitch makes about five steps of 3.6 ms: from
    // 1080 Hz at pitch 0 down to 734 Hz at pitch 5, on average about 900 Hz.
    double early = crossing_frequency(s, 0, kBeepRate / 50, kBeepRate);
    // The second half starts at 0.5 s, after the sweep has reached pitch 100, so it holds a steady
    // 103.5 Hz.
    double late = crossing_frequency(s, kBeepRate / 2, s.size(), kBeepRate);
    EXPECT_GT(early, 800);
    EXPECT_NEAR(late, 11447.0 / 110.6, 11447.0 / 110.6 * 0.05);
}

TEST_P(SoundRun, OpenChannelWinsOverTheBeeper)
{
    // The BEEP must still run its 0.216 s as far as BEEPING can tell, but leave no samples: the
    // FIFO may hold nothing except the 1200 letters from the channel.
    ZkResult r = run_basic_script(dir_ + "/cfg", config(),
                                  "OPEN #4,sound\nBEEP 3000,30\nPRINT BEEPING\n"
                                  "REPEAT w: IF NOT BEEPING THEN EXIT w\nPRINT BEEPING\n"
                                  "FOR i=1 TO 1200: PRINT #4,CHR$(65);\nCLOSE #4\n");
    EXPECT_TRUE(has_line(r.out, "1")) << r.out;
    EXPECT_TRUE(has_line(r.out, "0")) << r.out;
    reader_->wait_for(1200);
    EXPECT_EQ(reader_->data(), std::string(1200, 'A'));
}

TEST_P(SoundRun, IdleEmulatorWithAChannelOpenStaysUnderTwoPercent)
{
    ZkChild zk(child_run());
    zk.send("OPEN #4,sound\nPRINT \"open\"\n");
    ASSERT_TRUE(zk.wait_for_line("open", 20000)) << zk.out();
    std::this_thread::sleep_for(1s);
    double before = proc_run_seconds(zk.pid());
    auto t0 = Clock::now();
    std::this_thread::sleep_for(4s);
    double after = proc_run_seconds(zk.pid());
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    ASSERT_GE(before, 0);
    double share = (after - before) / wall;
    RecordProperty("idle_cpu_share", std::to_string(share));
    std::printf("idle with a SOUND channel open: %.2f %% of a core over %.1f s\n", share * 100, wall);
    EXPECT_LT(share, kIdleShare) << share;
    zk.send("CLOSE #4\n");
    zk.finish();
}

INSTANTIATE_TEST_SUITE_P(Roms, SoundRun, ::testing::Values("js_rom", "minerva_rom"));

// ALSA, pointed at a file through the zk process's own ~/.asoundrc.
class AlsaRun : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-alsa-e2e"};
    void SetUp() override
    {
        if (!std::filesystem::exists(rom_path("js_rom"))) GTEST_SKIP() << "no ROM";
        if (std::filesystem::exists("/dev/dsp")) GTEST_SKIP() << "this host has /dev/dsp, which comes before ALSA";
        dir_ = scratch.path();
        out_ = dir_ + "/alsa.raw";
    }
    ZkResult run(const std::string& asoundrc, const std::string& program, int messages = 0)
    {
        std::ofstream(dir_ + "/.asoundrc") << asoundrc;
        ZkRun r;
        r.env["HOME"] = dir_;
        r.env["ALSA_CONFIG_PATH"] = std::nullopt;
        std::string cfg = "ROMDIR=" + rom_dir() + "\nSYSROM=js_rom\nCPU_HOG=0\n";
        if (!messages) return run_basic_script(dir_ + "/cfg", cfg, program, r);
        // Script mode is silent unless asked: -v after -p lets the messages through.
        std::ofstream(dir_ + "/cfg") << cfg;
        r.args = {"-p", "-v", std::to_string(messages)};
        r.env["KAVO_CFG"] = dir_ + "/cfg";
        r.env["QL_ROM"] = std::nullopt;
        r.input = program + "PRINT \"the end\"\n";
        ZkResult res = run_zk(r);
        EXPECT_TRUE(has_line(res.out, "the end")) << res.out;
        return res;
    }
    std::string file_plugin() const
    {
        return "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" + out_ + "\"\n format \"raw\"\n}\n";
    }
    // The file once it has reached n bytes (the player may outlive zk a little).
    std::string wait_file(size_t n)
    {
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until) {
            std::error_code ec;
            if (std::filesystem::exists(out_) && std::filesystem::file_size(out_, ec) >= n) break;
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(100ms);
        return slurp(out_);
    }
    std::string dir_, out_;
};

TEST_F(AlsaRun, ChannelSamplesReachTheFilePlugin)
{
    // The pattern repeats every 251 bytes, which divides no power of two, so exchanged blocks of
    // such a size would show.
    ZkResult r = run(file_plugin(), "OPEN #4,sound\nFOR i=1 TO 3000: PRINT #4,CHR$(i MOD 251);\nCLOSE #4\n");
    std::string got = wait_file(3000);
    std::string want;
    for (int i = 1; i <= 3000; ++i) want += static_cast<char>(i % 251);
    EXPECT_EQ(got.size(), 3000u) << r.out;
    EXPECT_TRUE(got == want);
}

TEST_F(AlsaRun, BeepReachesTheFilePlugin)
{
    // The empty loop keeps the emulator running a little beyond the end of the tone.
    ZkResult r = run(file_plugin(), "BEEP 5000,30\nREPEAT w: IF NOT BEEPING THEN EXIT w\nFOR i=1 TO 500: NEXT i\n");
    const double want_samples = 5000 * 72e-6 * kBeepRate;
    std::string got = wait_file(static_cast<size_t>(want_samples));
    EXPECT_NEAR(static_cast<double>(got.size()), want_samples, want_samples * 0.05) << r.out;
    const double want_hz = 11447.0 / 40.6;
    EXPECT_NEAR(crossing_frequency(got, 0, got.size(), kBeepRate), want_hz, want_hz * 0.05);
}

TEST_F(AlsaRun, NoAudioOutputIsOneLineAndASilentSink)
{
    // A card that does not exist: ALSA has its own complaint about it, which is zk's to
    // show or not, and there is no audio output at all.
    const std::string no_card = "pcm.!default {\n type hw\n card \"zknosuchcard\"\n}\n";
    const std::string program =
        "FOR i=1 TO 5: BEEP 1000,10: REPeat w: IF NOT BEEPING THEN EXIT w\n"
        "OPEN #4,sound: FOR i=1 TO 3000: PRINT #4,CHR$(i MOD 251);\n"
        "CLOSE #4: PRINT \"still here\"\n";
    ZkResult r = run(no_card, program, 1);
    EXPECT_EQ(r.err, "zk: no audio output: sound off\n");
    EXPECT_TRUE(has_line(r.out, "still here")) << r.out;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
    // Looking into zk, ALSA's own words are there too, as zk's lines.
    ZkResult traced = run(no_card, program, 3);
    EXPECT_NE(traced.err.find("zk: ALSA "), std::string::npos) << traced.err;
    EXPECT_EQ(traced.err.find("ALSA lib"), std::string::npos) << traced.err;
}

// Sinks that are no sound card and misbehave: a FIFO nobody reads, a FIFO whose reader
// never reads, a device that takes nothing.
class SoundSinks : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-sinks-e2e"};
    void SetUp() override
    {
        REQUIRE_ROM("js_rom");
        dir_ = scratch.path();
        fifo_ = dir_ + "/sink";
    }
    ZkRun run_with(const std::string& device, const std::string& program) const
    {
        std::ofstream(dir_ + "/cfg") << "ROMDIR=" + rom_dir() + "\nSYSROM=js_rom\nSOUND_DEVICE=" + device + "\n";
        ZkRun r;
        r.args = {"-p", "-v", "1"};
        r.env["KAVO_CFG"] = dir_ + "/cfg";
        r.env["QL_ROM"] = std::nullopt;
        r.input = program;
        return r;
    }
    // Processes other than this one that hold the file open.
    static int holders(const std::string& path)
    {
        int n = 0;
        for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = proc.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
                std::error_code ec2;
                if (std::filesystem::read_symlink(fd.path(), ec2).string() == path) ++n;
            }
        }
        return n;
    }
    std::string dir_, fifo_;
};

TEST_F(SoundSinks, AFifoWithNoReaderIsNotFoundInTheHostsWords)
{
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    ZkResult r = run_zk(run_with(fifo_, "OPEN #3,\"sound\"\nPRINT \"after\"\n"));
    EXPECT_TRUE(has_lines_in_order(r.out, {"not found", "after"})) << r.out;
    EXPECT_EQ(r.err, "zk: SOUND: opening " + fifo_ + ": " + std::strerror(ENXIO) + "\n");
}

TEST_F(SoundSinks, ADeviceThatTakesNothingIsReportedToTheProgramAndOnce)
{
    ZkResult r = run_zk(run_with("/dev/full", "OPEN #3,sound: FOR i=1 TO 300: PRINT #3,FILL$(\"x\",1000);\n"
                                              "PRINT #3,\"more\"\nCLOSE #3: PRINT \"after\"\n"));
    EXPECT_TRUE(has_lines_in_order(r.out, {"drive full", "drive full", "after"})) << r.out;
    EXPECT_EQ(r.err, std::string("zk: SOUND: writing /dev/full: ") + std::strerror(ENOSPC) + "\n");
}

TEST_F(SoundSinks, AReaderThatNeverReadsKeepsNoChildOfZkAlive)
{
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ZkRun run = run_with(fifo_, "OPEN #3,sound: FOR i=1 TO 200: PRINT #3,FILL$(\"x\",1000);\n");
    run.keep_input_open = true;
    ZkChild zk(run);
    // The pipe fills up (its 64 KB less room than one more flush of 16 KB needs) and stays
    // full: the next samples can only wait in a flush child, for ever.
    constexpr int kNearlyFull = 56000;
    const auto until = Clock::now() + 30s;
    int waiting = 0;
    while (Clock::now() < until && (::ioctl(reader, FIONREAD, &waiting) != 0 || waiting < kNearlyFull)) zk.pump(20);
    ASSERT_GE(waiting, kNearlyFull) << zk.out() << zk.err();
    ::kill(zk.pid(), SIGTERM);
    ZkResult r = zk.finish(60000);
    EXPECT_TRUE(r.exited) << r.term_signal;
    EXPECT_EQ(holders(fifo_), 0) << "a child of zk still writes into the pipe";
    ::close(reader);
}

}  // namespace
