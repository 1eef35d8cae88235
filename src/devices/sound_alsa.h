// Playing through ALSA (libasound), for hosts without an Open Sound System device: the
// default device reaches the desktop's sound server, or whatever ~/.asoundrc makes of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct _snd_pcm;

// One playback stream of unsigned 8-bit samples, closed with the object.
class AlsaPcm {
public:
    AlsaPcm() = default;
    ~AlsaPcm();
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    // Opens the default device at rate and channels; nonblocking writes never wait.
    // Returns 0, or ALSA's negative error code (see alsa_error_text); *no_device tells
    // whether the device itself could not be opened (else it refused the format).
    int open(int rate, int channels, bool nonblocking, bool* no_device = nullptr);
    bool is_open() const { return pcm_ != nullptr; }
    // Writes whole frames; returns the bytes taken (0 when the device has no room now) or a
    // negative error code. A stream that ran dry is restarted.
    long write(const uint8_t* data, long bytes);
    // Blocks until everything written has been played (a blocking stream only).
    void drain();
    // Frames written but not yet played; 0 when the stream has run dry.
    long pending();
    void close();

private:
    _snd_pcm* pcm_ = nullptr;
    int channels_ = 1;
};

std::string alsa_error_text(int err);

// The player behind a SOUND channel on ALSA: a child process that holds the device open and
// plays what arrives on a pipe, at rate and channels, until the pipe is closed. Returns the
// pipe's writing end, or -1 (errno set).
int start_alsa_player(int rate, int channels);
