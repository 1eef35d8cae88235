// The speed of the emulated QL: an allowance of instructions per 20 ms frame.
#include "hw/speed.h"

#include <algorithm>
#include <cmath>

#include "cpu/cpu.h"
#include "cpu/dispatch.h"
#include "host/signals.h"

namespace zk {

namespace {

double factor = 0;          // the setting the allowance is for; 0: unlimited
int per_frame = 0;          // instructions allowed in one frame
int left = 0;               // of this frame's allowance
sig_atomic_t frame_seen = 0;  // the tick whose allowance `left` is
int debt = 0;               // charged work that did not fit in its frame, for the next ones
bool free_start_up = false; // the ROM's start-up runs unpaced until it is done

// Starts pacing at the factor f (already in range).
void pace_at(double f)
{
    factor = f;
    if (f == 0) {
        per_frame = 0;
        return;
    }
    debt = 0;
    per_frame = static_cast<int>(std::lround(f * kQLFrameInstructions));
    left = per_frame;
    frame_seen = ticks.serial;
}

// The setting may have changed since the allowance was computed.
void follow_setting()
{
    if (settings.speed != factor) pace_at(settings.speed);
}

}  // namespace

void set_ql_speed(double f)
{
    settings.speed = speed_in_range(f);
    pace_at(settings.speed);
}

double ql_speed() { return settings.speed; }

bool speed_limited()
{
    follow_setting();
    return per_frame > 0 && !free_start_up;
}

void speed_free_start_up(bool on) { free_start_up = on; }

void speed_start_up_done()
{
    follow_setting();
    if (!free_start_up) return;
    free_start_up = false;
    frame_seen = ticks.serial;
    left = per_frame;
    debt = 0;
}

void speed_charge(int n)
{
    // A nested run (host code calling QDOS) is not paced: nothing to charge it to.
    if (!speed_limited() || n <= 0 || stop_at) return;
    // The running chunk ends that much sooner (its budget waits in saved_budget while a cut is
    // pending); what it has not got left is owed by the frames that follow.
    int& budget = cpu.extraFlag ? cpu.saved_budget : cpu.budget;
    int take = std::min(std::max(budget, 0), n);
    budget -= take;
    debt += n - take;
}

int speed_next_chunk(int max)
{
    follow_setting();
    sig_atomic_t now = ticks.serial;
    if (now != frame_seen) {
        // A new frame: its whole allowance, and nothing carried over from frames the host
        // was too slow for.
        frame_seen = now;
        left = per_frame;
    }
    int owed = std::min(debt, std::max(left, 0));
    left -= owed;
    debt -= owed;
    if (left <= 0) return 0;
    return left < max ? left : max;
}

void speed_spent(int n) { left -= n; }

void speed_wait()
{
    follow_setting();
    wait_for_next_tick(frame_seen);
    // Without a running timer no tick will come: the next frame starts at once.
    if (ticks.serial == frame_seen) left = per_frame;
}

}  // namespace zk
