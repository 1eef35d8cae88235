// The beeper's square wave: pitch, length, sweeps.
#include <gtest/gtest.h>

#include <string>

#include "devices/beep_synth.h"
#include "devices/sound_samples.h"

namespace {

constexpr int kRate = 22050;

// Stops when the synth returns no samples or when max is reached. max is checked only between
// blocks of up to 1000, so the result can run past it unless max is a multiple of 1000.
std::string render_all(BeepSynth& s, long max)
{
    std::string out;
    uint8_t buf[1000];
    while (static_cast<long>(out.size()) < max) {
        int n = s.render(buf, 1000);
        if (n == 0) break;
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

TEST(BeepSynth, PitchGivesTheBeepersFrequency)
{
    for (int pitch : {0, 1, 30, 100, 200, 255}) {
        BeepTone t;
        t.pitch1 = t.pitch2 = pitch;
        t.length = 13889;  // one second
        BeepSynth s;
        s.start(t, kRate);
        std::string out = render_all(s, 1 << 20);
        // Pitch 30 gives 11447 / 40.6, about 282 Hz; the tolerance is one percent.
        double want = 11447.0 / (10.6 + pitch);
        EXPECT_NEAR(crossing_frequency(out, 0, out.size(), kRate), want, want * 0.01) << pitch;
    }
}

TEST(BeepSynth, LengthCountsSeventyTwoMicrosecondUnits)
{
    for (int length : {1, 100, 10000, 65535}) {
        BeepTone t;
        t.pitch1 = t.pitch2 = 30;
        t.length = length;
        BeepSynth s;
        s.start(t, kRate);
        std::string out = render_all(s, 1 << 22);
        // Length 1 is 1.59 samples and 65535 about 104043, so the margin of one sample allows
        // rounding either way.
        EXPECT_NEAR(static_cast<double>(out.size()), length * 72e-6 * kRate, 1.0) << length;
        EXPECT_FALSE(s.active());
    }
}

TEST(BeepSynth, LengthZeroGoesOnUntilStopped)
{
    BeepTone t;
    t.pitch1 = t.pitch2 = 30;
    BeepSynth s;
    s.start(t, kRate);
    EXPECT_EQ(s.total(), -1);
    // A whole number of 1000-byte blocks, so the size can match exactly.
    EXPECT_EQ(render_all(s, 100000).size(), 100000u);
    s.stop();
    uint8_t b[10];
    EXPECT_EQ(s.render(b, 10), 0);
}

TEST(BeepSynth, SweepMovesFromPitchOneToPitchTwo)
{
    BeepTone t;
    t.pitch1 = 0;
    t.pitch2 = 100;
    t.grd_x = 50;  // a step every 3.6 ms: the far end after 0.36 s
    t.grd_y = 1;
    t.length = 13889;
    BeepSynth s;
    s.start(t, kRate);
    std::string out = render_all(s, 1 << 20);
    // The first 441 samples are 20 ms, some five steps into the sweep, so the average is still
    // well above 800 Hz.
    double early = crossing_frequency(out, 0, kRate / 50, kRate);
    double late = crossing_frequency(out, kRate / 2, kRate, kRate);
    EXPECT_GT(early, 800);
    EXPECT_NEAR(late, 11447.0 / 110.6, 3);
    EXPECT_EQ(s.pitch(), 100);
}

TEST(BeepSynth, WrapStartsTheSweepAgain)
{
    BeepTone t;
    t.pitch1 = 10;
    t.pitch2 = 20;
    t.grd_x = 14;  // about 1 ms a step
    t.grd_y = 1;
    t.wrap = 15;
    t.length = 13889;
    BeepSynth s;
    s.start(t, kRate);
    // With no end to the wrapping, the pitch keeps coming back to the start.
    int starts = 0, prev = -1;
    // 22 samples last just under one 1.008 ms step, so polling once per block does not skip a
    // pitch.
    uint8_t b[22];
    for (int i = 0; i < 1000; ++i) {
        s.render(b, 22);
        // Counts arrivals at pitch 10, not the blocks spent there.
        if (s.pitch() == 10 && prev != 10) ++starts;
        prev = s.pitch();
    }
    EXPECT_GE(starts, 5);
}

}  // namespace
