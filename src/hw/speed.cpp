// The speed of the emulated QL: an allowance of instructions per 20 ms frame.
#include "hw/speed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cpu/cpu.h"
#include "cpu/dispatch.h"
#include "host/signals.h"

namespace zk {

namespace {

double factor = 0;          // 0: unlimited
int per_frame = 0;          // instructions allowed in one frame
int left = 0;               // of this frame's allowance
sig_atomic_t frame_seen = 0;  // the tick whose allowance `left` is
int debt = 0;               // charged work that did not fit in its frame, for the next ones
bool free_start_up = false; // the ROM's start-up runs unpaced until it is done

}  // namespace

void set_ql_speed(double f)
{
    if (!(f > 0)) {
        factor = 0;
        per_frame = 0;
        return;
    }
    if (f < 0.1) f = 0.1;
    if (f > 1000) f = 1000;
    factor = f;
    debt = 0;
    per_frame = static_cast<int>(std::lround(f * kQLFrameInstructions));
    left = per_frame;
    frame_seen = ticks.serial;
}

double ql_speed() { return factor; }

bool speed_limited() { return per_frame > 0 && !free_start_up; }

void speed_free_start_up(bool on) { free_start_up = on; }

void speed_start_up_done()
{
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

bool parse_ql_speed(const char* text)
{
    while (*text == ' ' || *text == '\t') ++text;
    if (!strcasecmp(text, "max") || !strcasecmp(text, "unlimited") || !strcasecmp(text, "full")) {
        set_ql_speed(0);
        return true;
    }
    if (!strcasecmp(text, "ql")) {
        set_ql_speed(1);
        return true;
    }
    char* end = nullptr;
    double f = std::strtod(text, &end);
    if (end == text) return false;
    if (*end == 'x' || *end == 'X') ++end;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end || !std::isfinite(f) || f < 0) return false;
    set_ql_speed(f);
    return true;
}

int speed_next_chunk(int max)
{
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
    wait_for_next_tick(frame_seen);
    // Without a running timer no tick will come: the next frame starts at once.
    if (ticks.serial == frame_seen) left = per_frame;
}

}  // namespace zk
