// The beeper's state on the machine: the tone now sounding and when it ends.
#include "hw/beeper.h"

#include <chrono>

#include "hw/ipc_keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

bool sounding = false;
bool endless = false;
Clock::time_point ends;

}  // namespace

namespace zk {

void add_beep_sink(BeepSink sink)
{
    if (sink) registered<BeepSink, BeepSink>().push_back(sink);
}

void play_beep(const BeepTone* tone)
{
    for (BeepSink sink : registered<BeepSink, BeepSink>()) sink(tone);
}

void reset_beep_sinks() { registered<BeepSink, BeepSink>().clear(); }

}  // namespace zk

BeepTone decode_beep(uint32_t mask, const uint8_t params[16])
{
    // What the 8049 receives, one value per transmitted parameter.
    int sent[16] = {};
    int count = 0;
    for (int i = 0; i < 16; ++i) {
        switch ((mask >> (2 * i)) & 3) {
        case 0: sent[count++] = params[i] & 0x0F; break;
        case 2: sent[count++] = params[i]; break;
        default: break;
        }
    }
    // BEEP sends its pitch plus one: the 8049's 1 is the highest note, and 0 (256) the lowest.
    auto pitch = [](int v) { return (v + 255) & 0xFF; };
    auto nibble = [](int v) { return ((v & 0x0F) ^ 8) - 8; };
    BeepTone t;
    t.pitch1 = pitch(sent[0]);
    t.pitch2 = pitch(sent[1]);
    t.grd_x = sent[2] | (sent[3] << 8);
    t.length = sent[4] | (sent[5] << 8);
    t.grd_y = nibble(sent[6]);
    t.wrap = sent[7] & 0x0F;
    t.random = sent[8] & 0x0F;
    t.fuzz = sent[9] & 0x0F;
    return t;
}

void beep_start(const BeepTone& tone)
{
    // A new tone replaces the one sounding.
    sounding = true;
    endless = tone.length == 0;
    ends = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(tone.length) * 72);
    ipc.sound_on = 1;
    zk::play_beep(&tone);
}

void beep_stop()
{
    bool was = sounding;
    sounding = false;
    ipc.sound_on = 0;
    if (was) zk::play_beep(nullptr);
}

bool beep_sounding()
{
    // The end of a tone clears the status bit; the bit is otherwise left as it is.
    if (sounding && !endless && Clock::now() >= ends) {
        sounding = false;
        ipc.sound_on = 0;
    }
    return ipc.sound_on != 0;
}
