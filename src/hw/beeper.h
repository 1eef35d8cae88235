// The QL's beeper, as the 8049 plays it.
//
// Command 10 of the IPC starts a tone described by 16 parameter bytes, command 11 stops it.
// The machine decodes the description, keeps time (the 8049 reports in its status byte
// whether a tone is still sounding) and hands the tone to whatever makes it audible: the
// sound output registers itself as one of the beeper's sinks.
#pragma once

#include <cstdint>

#include "host/tasks.h"

struct BeepTone {
    int pitch1 = 0;   // 0 the highest note, 255 the lowest, as BEEP takes them
    int pitch2 = 0;   // the other end of a sweep
    int grd_x = 0;    // time between pitch steps of a sweep, in units of 72 microseconds
    int length = 0;   // in units of 72 microseconds; 0 sounds until the next command
    int grd_y = 0;    // pitch step of a sweep, -8 to 7
    int wrap = 0;     // how often a sweep starts again, 15 for ever
    int random = 0;   // 0 to 15: random changes of the pitch
    int fuzz = 0;     // 0 to 15: noise
};

constexpr double kBeepUnitSeconds = 72e-6;
// The tone that command 10 describes. mask holds the ROM's 2-bit transmission code of each
// of the 16 parameter bytes, the first in the lowest bits: 0 sends the low 4 bits of the byte,
// 2 sends all 8, 1 and 3 send nothing. The 8049 takes what arrives in this order: pitch 1,
// pitch 2, the step time (low byte first), the length (low byte first), then the nibbles of
// the pitch step, wrap, random and fuzz.
BeepTone decode_beep(uint32_t mask, const uint8_t params[16]);

// Command 10 and command 11.
void beep_start(const BeepTone& tone);
void beep_stop();
// Whether a tone still sounds (ipc.sound_on); clears ipc.sound_on when the tone's time is over.
bool beep_sounding();

namespace zk {

// Receives a tone to play, or nullptr to fall silent.
using BeepSink = void (*)(const BeepTone* tone);
// Plays the tones of the beeper (IPC commands 10 and 11).
void add_beep_sink(BeepSink sink);
// Hands a tone (nullptr: silence) to every sink.
void play_beep(const BeepTone* tone);
// Forgets the sinks (tests).
void reset_beep_sinks();

}  // namespace zk
