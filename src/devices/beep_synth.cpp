/*
 * Turns one tone at a time into unsigned 8-bit samples. start resets the sweep, phase and
 * counters; render then fills as many samples per call as it is asked for and keeps its place in
 * the members between calls. For each sample it advances the sweep first, then the phase, whose
 * first half gives the high level and second half the low one.
 */
#include "devices/beep_synth.h"

#include <cmath>

namespace {

constexpr uint8_t kHigh = 0xC0;  // the two levels of the wave, around the silence at 0x80
constexpr uint8_t kLow = 0x40;
constexpr int kWrapForEver = 15;

}  // namespace

double beep_frequency(double pitch) { return 11447.0 / (10.6 + pitch); }

void BeepSynth::start(const BeepTone& tone, int rate)
{
    tone_ = tone;
    rate_ = rate;
    active_ = true;
    done_ = 0;
    total_ = tone.length ? std::lround(tone.length * kBeepUnitSeconds * rate) : -1;
    pitch_ = tone.pitch1;
    wraps_left_ = tone.wrap;
    sweeping_ = tone.grd_x > 0 && tone.grd_y != 0 && tone.pitch1 != tone.pitch2;
    // Kept as a fraction so that rounding does not build up: at 22050 Hz a grd_x of 1 gives about
    // 1.59 samples, and the steps fall on samples 2, 4 and 5.
    step_samples_ = tone.grd_x * kBeepUnitSeconds * rate;
    step_count_ = 0;
    jitter_ = 0;
    phase_ = 0;
}

uint32_t BeepSynth::next_random()
{
    // The state must not be 0, which these shifts would keep at 0 for ever.
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
}

void BeepSynth::step_sweep()
{
    int lo = tone_.pitch1 < tone_.pitch2 ? tone_.pitch1 : tone_.pitch2;
    int hi = tone_.pitch1 < tone_.pitch2 ? tone_.pitch2 : tone_.pitch1;
    int next = pitch_ + tone_.grd_y;
    if (next >= lo && next <= hi) {
        pitch_ = next;
        return;
    }
    if (tone_.wrap == kWrapForEver || wraps_left_ > 0) {
        if (tone_.wrap != kWrapForEver) --wraps_left_;
        // The sign of grd_y picks the end: from 10 to 20 by 4 the pitch goes 10, 14, 18, and as 22
        // is outside it restarts at 10.
        pitch_ = tone_.grd_y > 0 ? lo : hi;
        return;
    }
    pitch_ = tone_.grd_y > 0 ? hi : lo;
    sweeping_ = false;
}

int BeepSynth::render(uint8_t* out, int max)
{
    int n = 0;
    while (active_ && n < max) {
        if (total_ >= 0 && done_ >= total_) {
            active_ = false;
            break;
        }
        if (sweeping_ && step_samples_ > 0) {
            step_count_ += 1;
            while (sweeping_ && step_count_ >= step_samples_) {
                step_count_ -= step_samples_;
                step_sweep();
            }
        }
        double f = beep_frequency(pitch_ + jitter_);
        phase_ += f / rate_;
        if (phase_ >= 1.0) {
            phase_ -= std::floor(phase_);
            // Drawn only as a period ends, so the pitch offset holds for a whole wave.
            if (tone_.random) jitter_ = static_cast<int>(next_random() % (tone_.random + 1));
        }
        uint8_t v = phase_ < 0.5 ? kHigh : kLow;
        if (tone_.fuzz && static_cast<int>(next_random() % 32) < tone_.fuzz) v = (next_random() & 1) ? kHigh : kLow;
        out[n++] = v;
        ++done_;
    }
    return n;
}
