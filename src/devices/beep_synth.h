// The 8049's square wave, as samples.
//
// The beeper is a square wave whose half period the 8049 counts out: pitch 0 is its highest
// note, about 1080 Hz, 255 its lowest, about 43 Hz. A sweep moves the pitch by grd_y every
// grd_x units of 72 microseconds from pitch 1 towards pitch 2; a step past the far end starts
// again at the near one, wrap times (15: for ever), after which the pitch stays at the far end.
// random varies the pitch of each period by up to that many steps; fuzz flips samples at random.
#pragma once

#include <cstdint>

#include "hw/beeper.h"

// The frequency of a pitch in Hz.
double beep_frequency(double pitch);

class BeepSynth {
public:
    void start(const BeepTone& tone, int rate);
    void stop() { active_ = false; }
    bool active() const { return active_; }
    // Samples the tone has in all; -1 for a tone that sounds until stopped.
    long total() const { return total_; }
    // Renders up to max unsigned 8-bit samples; returns how many (fewer at the end).
    int render(uint8_t* out, int max);
    // The pitch the sweep has reached.
    int pitch() const { return pitch_; }

private:
    void step_sweep();
    uint32_t next_random();

    BeepTone tone_;
    bool active_ = false;
    int rate_ = 22050;
    long total_ = 0;
    long done_ = 0;
    int pitch_ = 0;
    int wraps_left_ = 0;
    bool sweeping_ = false;
    int jitter_ = 0;
    double phase_ = 0;
    double step_samples_ = 0;
    double step_count_ = 0;
    uint32_t seed_ = 0x2545F491u;
};
