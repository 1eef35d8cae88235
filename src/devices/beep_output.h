// The QL's beeper on the host's sound output.
//
// The tone that the machine hands over is synthesised as unsigned 8-bit mono samples at
// 22050 per second and written, without ever waiting, to the same output as the SOUND
// device: the device named by SOUND_DEVICE or "/dev/dsp", else ALSA. Samples are made as
// time passes, a little ahead of it, so the tone lasts as long as the 8049's would. While a
// SOUND channel is open the channel wins: the beeper keeps time but writes nothing.
#pragma once

constexpr int kBeepRate = 22050;

// Registers the beeper as a host device: its beep sink and its tick work.
void beep_register();
// The tick work: writes the samples due by now.
void beep_pump();
