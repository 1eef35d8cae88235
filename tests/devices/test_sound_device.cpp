// The SOUND device against a FIFO that the test reads: hold-back, flushing, a full buffer,
// one device at a time and take-over, presets, the parameter operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "cpu/cpu.h"
#include "drivers/device_names.h"
#include "devices/channel_names.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "devices/sound.h"
#include "harness.h"
#include "qdos/abi.h"
#include "host/settings.h"
#include "support/scratch_dir.h"

namespace {

// The SOUND routines are given their device index and do not use it.
constexpr int kDevice = 0;

// Each test gets its own FIFO in a scratch directory and holds the read end itself, so it decides
// when a playing child can go on. The device finds the FIFO through settings.sound_dev, and got_
// gathers what was played, in order.
class SoundFifo : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-sound"};
    void SetUp() override
    {
        dir_ = scratch.path();
        path_ = dir_ + "/dsp";
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
        // Without O_NONBLOCK this open would block until a writer came, and take() would hang on
        // an empty FIFO. The read end must exist before a channel is opened, because an output
        // nobody reads is refused.
        rd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(rd_, 0);
        settings.sound_dev = path_;
        saved_verbose_ = verbose;
        verbose = 0;
    }
    void TearDown() override
    {
        // Whatever is still playing is played out, so that no record outlives the test.
        wait_until([] { return sound_device.open_count == 0; });
        verbose = saved_verbose_;
        settings.sound_dev.clear();
        // Closed last, because wait_until above still drains the FIFO through this descriptor to
        // let children finish.
        close(rd_);
    }

    // Opens a channel by its name; 0 or the QDOS error.
    int open_channel(const char* name, sound_data** d)
    {
        // sound_open gets no name. The parameters reach it through sound_device.name, which
        // decode_name fills in, so the two calls must stay together and in this order.
        if (decode_name(std::string_view(name), &sound_name, sound_device.name) != 1) return QERR_BN;
        void* priv = nullptr;
        int e = sound_open(kDevice, &priv);
        *d = static_cast<sound_data*>(priv);
        return e;
    }
    int write(sound_data* d, const std::string& s)
    {
        return sound_write(d, const_cast<char*>(s.data()), static_cast<int>(s.size()));
    }
    // Reads what the FIFO has now.
    void take()
    {
        // The loop ends on 0 (no writer) as well as on -1 (nothing to read at the moment), so it
        // takes what is there and returns.
        char buf[65536];
        ssize_t n;
        while ((n = read(rd_, buf, sizeof buf)) > 0) got_.append(buf, static_cast<size_t>(n));
    }
    // Reads the FIFO and reaps flush children until cond holds (or 10 s pass).
    template <class Cond>
    bool wait_until(Cond cond)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before the deadline, so one that already holds succeeds without
        // a pause. Each pass has to both drain and reap: a child blocked on a full pipe ends only
        // after a read, and the device notices its end only when it is reaped.
        while (!cond()) {
            if (std::chrono::steady_clock::now() > until) return false;
            take();
            reap_children();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The condition may have come true through the reaping, after the last read of the loop.
        // This read fetches what the child wrote just before it ended, so that got_ is complete
        // for the caller.
        take();
        return true;
    }
    // Shrinks the pipe so that a child playing a full buffer stalls until the test reads. This
    // works only while kSoundBufferSize is larger than the resulting pipe. On success fcntl
    // returns the real capacity, hence the test for more than 0.
    void small_pipe() { ASSERT_GT(fcntl(rd_, F_SETPIPE_SZ, 4096), 0); }

    std::string dir_, path_, got_;
    int rd_ = -1;
    int saved_verbose_ = 0;
};

// Makes bytes in which a lost, repeated or moved block shows up. i * 7 alone would repeat every
// 256 bytes; i / 251 breaks that, so byte 0 is 0 but byte 256 is (1792 + 1) & 0xFF = 1. The seed
// sets apart streams that are played one after the other.
std::string pattern(size_t n, int seed = 0)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    return s;
}

TEST_F(SoundFifo, SmallWriteIsPlayedOnTheSixthTick)
{
    sound_data* d;
    ASSERT_EQ(open_channel("SOUND", &d), 0);
    EXPECT_EQ(write(d, pattern(500)), 500);
    // A write too small to be played at once puts the record on delay_list, where zk_sound counts
    // its ticks. The record leaves the list when the flush starts.
    EXPECT_EQ(sound_device.delay_list, d);
    for (int tick = 1; tick <= 5; ++tick) {
        zk_sound();
        EXPECT_EQ(d->pid, 0) << "tick " << tick;
    }
    zk_sound();
    EXPECT_GT(d->pid, 0);
    EXPECT_EQ(sound_device.delay_list, nullptr);
    // pid goes back to 0 only once the child has been reaped, so by then all its samples are in
    // the FIFO.
    ASSERT_TRUE(wait_until([&] { return d->pid == 0; }));
    EXPECT_EQ(got_, pattern(500));
    sound_close(kDevice, d);
    EXPECT_EQ(sound_device.open_count, 0);
}

TEST_F(SoundFifo, WriteReachingAThousandBytesPlaysAtOnce)
{
    sound_data* d;
    ASSERT_EQ(open_channel("SOUND", &d), 0);
    std::string all = pattern(1000);
    // 600 bytes stay below the limit and are held back; the next 400 bring the total to exactly
    // 1000, which already starts the flush.
    EXPECT_EQ(write(d, all.substr(0, 600)), 600);
    EXPECT_EQ(d->pid, 0);
    EXPECT_EQ(write(d, all.substr(600)), 400);
    EXPECT_GT(d->pid, 0);
    // The buffer is empty again as soon as the child has started, so new samples can be written
    // while the old ones play.
    EXPECT_EQ(d->tail, 0);
    ASSERT_TRUE(wait_until([&] { return d->pid == 0; }));
    EXPECT_EQ(got_, all);
    sound_close(kDevice, d);
}

TEST_F(SoundFifo, FullBufferIsNotCompleteUntilTheChildHasPlayed)
{
    small_pipe();
    sound_data* d;
    ASSERT_EQ(open_channel("SOUND", &d), 0);
    // One buffer for the child, one to fill up behind it, and a single byte for which there is no
    // room.
    std::string all = pattern(2 * kSoundBufferSize + 1);
    EXPECT_EQ(write(d, all.substr(0, kSoundBufferSize)), kSoundBufferSize);
    pid_t first = d->pid;
    EXPECT_GT(first, 0);
    // The child is stuck on the full pipe; the buffer fills behind it.
    EXPECT_EQ(write(d, all.substr(kSoundBufferSize, kSoundBufferSize)), kSoundBufferSize);
    std::string last = all.substr(2 * kSoundBufferSize);
    EXPECT_EQ(write(d, last), QERR_NC);
    // Gives the child time to end if it could. That pid is still the same after reaping shows that
    // it is really blocked, and the second QERR_NC that the byte was not taken meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reap_children();
    EXPECT_EQ(d->pid, first);
    EXPECT_EQ(write(d, last), QERR_NC);
    // Reading lets the child finish; its end starts the next flush and makes room.
    int r = QERR_NC;
    // The write is tried only after the first child has gone, and the wait stops at the first 1,
    // so the last byte goes into the stream exactly once.
    ASSERT_TRUE(wait_until([&] { return d->pid != first && (r = write(d, last)) == 1; }));
    sound_close(kDevice, d);
    ASSERT_TRUE(wait_until([&] { return got_.size() >= all.size() && sound_device.open_count == 0; }));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not two whole sample
    // buffers.
    EXPECT_TRUE(got_ == all) << got_.size();
}

TEST_F(SoundFifo, SecondOpenIsInUseAndAnOpenAfterACloseTakesOver)
{
    small_pipe();
    sound_data* a;
    ASSERT_EQ(open_channel("SOUND", &a), 0);
    std::string first = pattern(kSoundBufferSize, 1);
    // A full buffer starts a child that stalls on the small pipe, which keeps the device busy
    // beyond the close below.
    EXPECT_EQ(write(a, first), kSoundBufferSize);
    sound_data* b;
    EXPECT_EQ(open_channel("SOUND", &b), QERR_IU);
    sound_close(kDevice, a);
    EXPECT_EQ(sound_device.open_count, 1);  // still playing
    ASSERT_EQ(open_channel("SOUND3", &b), 0);
    // Take-over reuses the same record, so the old pointer must not be closed a second time.
    EXPECT_EQ(b, a);
    // The new channel waits until the old one's samples have played at their own rate.
    EXPECT_EQ(write(b, "abc"), QERR_NC);
    // reopen stays set until the old samples are out; only then do the rate and channels of SOUND3
    // apply and writes get accepted.
    ASSERT_TRUE(wait_until([&] { return b->reopen == 0; }));
    EXPECT_EQ(b->rate, 10000);
    EXPECT_EQ(b->channels, 1);
    // Exactly the first buffer: the "abc" refused with QERR_NC left nothing behind.
    EXPECT_EQ(got_, first);
    EXPECT_EQ(write(b, "abc"), 3);
    sound_close(kDevice, b);
    ASSERT_TRUE(wait_until([] { return sound_device.open_count == 0; }));
    EXPECT_EQ(got_, first + "abc");
}

TEST_F(SoundFifo, PresetsAndRates)
{
    // Among the digits 1 to 6 an odd one means one channel and an even one two, while 9 gives the
    // same as 5. A letter S or M may be joined with a rate but not with a digit, nor a digit with
    // a rate.
    struct Case {
        const char* name;
        int result, rate, channels;
    } cases[] = {
        {"SOUND", 0, 20000, 1},        {"SOUND1", 0, 20000, 1},      {"SOUND2", 0, 20000, 2},
        {"SOUND3", 0, 10000, 1},       {"SOUND4", 0, 10000, 2},      {"SOUND5", 0, 40000, 1},
        {"SOUND6", 0, 40000, 2},       {"SOUND9", 0, 40000, 1},      {"SOUNDS", 0, 20000, 2},
        {"SOUNDM", 0, 20000, 1},       {"SOUND_11025", 0, 11025, 1}, {"SOUNDS_8000", 0, 8000, 2},
        {"SOUNDS3", QERR_BP, 0, 0},    {"SOUNDM1", QERR_BP, 0, 0},   {"SOUND3_8000", QERR_BP, 0, 0},
        {"SOUND_0", QERR_OR, 0, 0},
    };
    for (const Case& c : cases) {
        sound_data* d = nullptr;
        EXPECT_EQ(open_channel(c.name, &d), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(sound_device.open_count, 0) << c.name;
            continue;
        }
        EXPECT_EQ(d->rate, c.rate) << c.name;
        EXPECT_EQ(d->channels, c.channels) << c.name;
        EXPECT_EQ(d->kind, SoundKind::Raw) << c.name;
        sound_close(kDevice, d);
        // Nothing was written, so the close frees the device at once. The next row depends on it,
        // since a second open would get QERR_IU.
        EXPECT_EQ(sound_device.open_count, 0) << c.name;
    }
}

TEST_F(SoundFifo, ParameterOperations)
{
    TestMachine m;
    sound_data* d;
    ASSERT_EQ(open_channel("SOUNDS", &d), 0);
    constexpr uint32_t rec = 0x30000;
    // The parameter record is 12 bytes long, so a D2 of 11 is refused just as 0 is.
    struct Op {
        int op, d2;
        int result;
    } ops[] = {{qdos::kSndGetParams, 11, QERR_OR}, {qdos::kSndGetParams, 0, QERR_OR}, {qdos::kSndUnused, 100, QERR_NI}};
    for (const Op& o : ops) {
        cpu.reg[0] = o.op;
        cpu.reg[2] = o.d2;
        cpu.set_areg(1, rec);
        sound_io(kDevice, d);
        EXPECT_EQ(cpu.reg[0], o.result) << o.op << " " << o.d2;
    }
    cpu.reg[0] = qdos::kSndGetParams;
    cpu.reg[2] = 12;
    cpu.set_areg(1, rec);
    sound_io(kDevice, d);
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_EQ(cpu.reg[1], 12);
    // reg holds D0 to D7 and then A0 to A7, so reg[9] is A1, moved past the 12 bytes written. That
    // is why A1 is loaded again before each call.
    EXPECT_EQ(static_cast<uint32_t>(cpu.reg[9]), rec + 12);
    EXPECT_EQ(ReadLong(rec), 20000u);
    EXPECT_EQ(ReadLong(rec + 4), 8u);  // unsigned 8-bit
    EXPECT_EQ(ReadWord(rec + 8), 2u);
    EXPECT_EQ(ReadWord(rec + 10), 8u);

    // Operation 70 sets what the next flush plays.
    WriteLong(rec, 8000);
    WriteWord(rec + 8, 1);
    cpu.reg[0] = qdos::kSndSetParams;
    cpu.set_areg(1, rec);
    sound_io(kDevice, d);
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_EQ(d->rate, 8000);
    EXPECT_EQ(d->channels, 1);
    // A rate of 0 is refused as a whole, and the 8000 set before stays in force.
    WriteLong(rec, 0);
    cpu.reg[0] = qdos::kSndSetParams;
    cpu.set_areg(1, rec);
    sound_io(kDevice, d);
    EXPECT_EQ(cpu.reg[0], QERR_BP);
    EXPECT_EQ(d->rate, 8000);
    sound_close(kDevice, d);
}

TEST_F(SoundFifo, ReadsNeverWait)
{
    sound_data* d;
    ASSERT_EQ(open_channel("SOUNDR", &d), 0);
    char buf[16];
    EXPECT_EQ(sound_read(d, buf, 16), QERR_NC);
    EXPECT_EQ(sound_pend(d), QERR_NC);
    int w = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    // The qualified name reaches the system call and not the fixture's write. The test and the
    // device both read this FIFO, so take() must not run before sound_read, or it would swallow
    // the three bytes.
    ASSERT_EQ(::write(w, "xyz", 3), 3);
    close(w);
    EXPECT_EQ(sound_pend(d), 0);
    EXPECT_EQ(sound_read(d, buf, 16), 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
    sound_close(kDevice, d);
}

TEST_F(SoundFifo, ClosingAChannelWithoutAutomaticFlushPlaysItsLastSamples)
{
    small_pipe();
    sound_data* d;
    ASSERT_EQ(open_channel("SOUNDX", &d), 0);
    std::string a = pattern(kSoundBufferSize, 3), b = pattern(100, 4);
    EXPECT_EQ(write(d, a), kSoundBufferSize);
    EXPECT_EQ(d->pid, 0);  // "x": only on request
    cpu.reg[0] = qdos::kSndFlush;
    cpu.reg[3] = 0;
    // The flush empties the buffer into a child, which is why the 100 bytes of b fit afterwards
    // although a had filled it.
    sound_io(kDevice, d);
    EXPECT_EQ(cpu.reg[0], 0);
    EXPECT_GT(d->pid, 0);
    // Closed while the child plays: the rest must not be lost.
    EXPECT_EQ(write(d, b), 100);
    sound_close(kDevice, d);
    ASSERT_TRUE(wait_until([] { return sound_device.open_count == 0; }));
    EXPECT_TRUE(got_ == a + b) << got_.size();
}

TEST_F(SoundFifo, OutputThatCannotBeOpenedIsAClearError)
{
    sound_data* d;
    settings.sound_dev = dir_ + "/absent";
    EXPECT_EQ(open_channel("SOUND", &d), QERR_NF);
    EXPECT_EQ(sound_device.open_count, 0);
    // A FIFO nobody reads.
    std::string lonely = dir_ + "/lonely";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    settings.sound_dev = lonely;
    // Only the sign is checked here: the open has to fail at once instead of waiting for a reader.
    EXPECT_LT(open_channel("SOUND", &d), 0);
    EXPECT_EQ(sound_device.open_count, 0);
}

}  // namespace

namespace {

TEST(SoundFile, PlainFileCollectsTheSamplesOfEachOpen)
{
    const ScratchDir scratch("zk-sound-file");
    const std::string& dir = scratch.path();
    std::string path = dir + "/samples.raw";
    { std::ofstream(path) << ""; }
    settings.sound_dev = path;
    std::string want;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(decode_name(std::string_view("SOUND"), &sound_name, sound_device.name), 1);
        void* priv = nullptr;
        ASSERT_EQ(sound_open(kDevice, &priv), 0);
        auto* d = static_cast<sound_data*>(priv);
        EXPECT_EQ(d->kind, SoundKind::Raw);
        std::string s(1500, static_cast<char>('a' + round));
        want += s;
        // 1500 bytes are over the limit, so they are played without any tick.
        EXPECT_EQ(sound_write(d, s.data(), 1500), 1500);
        sound_close(kDevice, d);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The child must be reaped before the next round can open the device and before the file
        // is read back.
        while (sound_device.open_count && std::chrono::steady_clock::now() < until) {
            reap_children();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(sound_device.open_count, 0);
    }
    std::ifstream f(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 1500 times "a" and then 1500 times "b": the second open must add to the file and not
    // truncate it.
    EXPECT_TRUE(got == want) << got.size();
    settings.sound_dev.clear();
}

}  // namespace
