// The SOUND device: QL programs play raw 8-bit samples through the host's sound output.
//
// Writes collect in a 16 KB buffer; a short-lived child process plays each buffer load, so the
// emulator never waits for the sound card. Small writes are held back for five ticks so that
// they can be combined. One device is open at a time; a new channel can take it over while
// the previous channel's last samples still play.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "devices/sound_out.h"
#include "drivers/device_driver.h"

constexpr int kSoundBufferSize = 16384;
constexpr int kSoundFlushAt = 1000;  // a buffer holding this much is played at once
constexpr int kSoundHoldTicks = 4;   // a smaller one after this many ticks and one more

struct sound_data {
    int tail = 0;        // bytes buffered
    pid_t pid = 0;       // the flush child now playing, 0 if none
    int close = 0;       // the channel was closed: release the device when playing ends
    int reopen = 0;      // a new channel took over: reopen with its parameters when playing ends
    int fd = -1;         // the OSS device or raw sink; -1 for ALSA
    int autoflush = 1;   // flush by itself (not "x")
    int dticks = 0;      // ticks since a small write was held back
    SoundKind kind = SoundKind::Raw;
    bool read = false;   // opened with "r"
    int rate = 20000;    // what the output plays
    int channels = 1;
    int bits = 8;
    int format = 8;      // AFMT_U8
    int error = 0;       // a reopen failed: the QDOS error of further writes
    int next_rate = 0;   // the parameters of the channel that took over
    int next_channels = 0;
    bool next_read = false;
    int next_autoflush = 1;
    uint8_t buf[kSoundBufferSize];
};

struct SoundDevice {
    open_arg name[5] = {};               // the name decoded by the "SOUND" pattern
    int open_count = 0;                  // open devices, 0 or 1
    sound_data* delay_list = nullptr;    // the record with held-back samples
};

// The one sound device. A global because the timer's housekeeping plays its held-back
// samples and the beeper stays quiet while it is open.
extern SoundDevice sound_device;

int sound_init(int drv, uint32_t linkage);
int sound_test(int drv, uint32_t name);
int sound_open(int drv, void** priv);
void sound_close(int drv, void* priv);
void sound_io(int drv, void* priv);
int sound_read(void* priv, void* buf, int len);
int sound_write(void* priv, void* buf, int len);
int sound_pend(void* priv);

// Every tick: plays held-back samples on the sixth tick after they were written.
void zk_sound();
// A flush child has ended.
void sound_done(pid_t pid, unsigned long record, int status);
// Starts a flush child unless one plays; 0, or a QDOS error when none could be started.
int ensure_flush(sound_data* d);

// The rate and channels a name asks for (from dsound_par), or a QDOS error.
int sound_format(int* rate, int* channels);

// Puts the driver in its place and the tick work on the machine.
void sound_register();
