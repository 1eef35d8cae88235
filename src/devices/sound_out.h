// Where sound goes: the device named by SOUND_DEVICE, else "/dev/dsp", else ALSA.
//
// A named file that answers the Open Sound System's ioctls is a sound card; one that does not
// (a FIFO, a plain file) is a raw sink that takes the samples as they come, at whatever rate
// and channel count was asked for. With nothing named and no "/dev/dsp", ALSA's default
// device plays.
#pragma once

#include <string>

// Silent: no audio output at all; the samples are taken and dropped.
enum class SoundKind { Oss, Raw, Alsa, Silent };

// The device a SOUND channel or the beeper opens, and whether the user named it.
std::string sound_device_path();
bool sound_device_named();

// Opens the sound output for writing (reading too with read_too). On success *kind is set
// and, for Oss and Raw, *fd is a blocking descriptor; for Alsa *fd is -1 (ALSA is opened
// where it plays). Returns 0 or the errno of the failed open (after printing it).
int open_sound_output(bool read_too, bool nonblocking, SoundKind* kind, int* fd);

// There is no audio output: says so once ("no audio output: sound off"), for the SOUND
// device and the beeper alike, and from then on both play into silence.
void sound_off();
bool sound_is_off();

// Whether the descriptor answers the Open Sound System's ioctls.
bool is_oss_device(int fd);
