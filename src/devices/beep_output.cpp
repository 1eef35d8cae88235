#include "devices/beep_output.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/soundcard.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/log.h"
#include "devices/sound.h"
#include "devices/beep_synth.h"
#include "devices/sound_alsa.h"
#include "devices/sound_out.h"
#include "drivers/host_device.h"
#include "hw/beeper.h"
#include "host/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kLeadSamples = kBeepRate / 10;  // written ahead of time: 100 ms
constexpr int kChunk = 4096;

// Where the beeper's samples go while a tone sounds.
class BeepOutput {
public:
    ~BeepOutput() { close(); }
    bool open()
    {
        if (is_open()) return true;
        int fd = -1;
        if (open_sound_output(false, true, &kind_, &fd) != 0) return false;
        if (kind_ == SoundKind::Alsa) {
            // With no audio output the beeper sounds into silence, and says so once.
            if (sound_is_off()) return false;
            bool no_device = true;
            int err = alsa_.open(kBeepRate, 1, true, &no_device);
            if (err < 0) {
                if (no_device) {
                    sound_off();
                } else {
                    static bool said = false;
                    log_once(said, kWarning, "BEEP: the audio output refuses the beeper (ALSA: %s)", alsa_error_text(err).c_str());
                }
                return false;
            }
            return true;
        }
        fd_ = fd;
        if (kind_ == SoundKind::Oss) {
            int v = AFMT_U8;
            ioctl(fd_, SNDCTL_DSP_SETFMT, &v);
            v = 1;
            ioctl(fd_, SNDCTL_DSP_CHANNELS, &v);
            v = kBeepRate;
            ioctl(fd_, SNDCTL_DSP_SPEED, &v);
        }
        return true;
    }
    bool is_open() const { return fd_ >= 0 || alsa_.is_open(); }
    // Bytes taken, 0 when the output has no room now, -1 when it failed.
    long write(const uint8_t* data, long n)
    {
        if (alsa_.is_open()) return alsa_write(data, n);
        ssize_t w = ::write(fd_, data, static_cast<size_t>(n));
        if (w < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        return w;
    }
    // Whether samples written are still to be played by an output that would drop them on close.
    bool still_playing() { return alsa_.is_open() && alsa_.pending() > 0; }
    void close()
    {
        alsa_.close();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    long alsa_write(const uint8_t* data, long n)
    {
        long w = alsa_.write(data, n);
        return w < 0 ? -1 : w;
    }
    SoundKind kind_ = SoundKind::Raw;
    int fd_ = -1;
    AlsaPcm alsa_;
};

BeepSynth synth;
BeepOutput output;
Clock::time_point started;
long made = 0;                 // samples made since the tone started
std::vector<uint8_t> waiting;  // made but not yet taken by the output
bool closing = false;          // the tone has ended: close once the output has played it

void beep_sink(const BeepTone* tone)
{
    waiting.clear();
    if (!tone) {
        synth.stop();
        closing = true;
        return;
    }
    synth.start(*tone, kBeepRate);
    started = Clock::now();
    made = 0;
    closing = false;
    beep_pump();
}

// Hands waiting samples to the output; false when the output failed.
bool drain_waiting()
{
    size_t off = 0;
    while (off < waiting.size()) {
        long w = output.write(waiting.data() + off, static_cast<long>(waiting.size() - off));
        if (w < 0) return false;
        if (w == 0) break;
        off += static_cast<size_t>(w);
    }
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<long>(off));
    return true;
}

}  // namespace

void beep_pump()
{
    if (!synth.active()) {
        if (closing && waiting.empty() && !output.still_playing()) {
            output.close();
            closing = false;
        }
        if (waiting.empty() || !output.is_open()) return;
    }
    // A SOUND channel holds the output: the tone goes on in time, silently.
    bool silent = sound_device.open_count > 0;
    if (!silent && !output.is_open() && !output.open()) silent = true;
    if (silent) waiting.clear();

    if (synth.active()) {
        double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        long due = static_cast<long>(elapsed * kBeepRate) + kLeadSamples;
        // Nothing more is made while the output is behind: it plays at its own pace.
        while (made < due && synth.active() && waiting.size() < static_cast<size_t>(kLeadSamples)) {
            uint8_t chunk[kChunk];
            long want = std::min<long>(due - made, kChunk);
            int n = synth.render(chunk, static_cast<int>(want));
            made += n;
            if (!silent) waiting.insert(waiting.end(), chunk, chunk + n);
        }
        if (!synth.active()) closing = true;
    }
    if (!silent && !drain_waiting()) {
        waiting.clear();
        output.close();
    }
}

void beep_register() { register_host_device({.name = "beeper", .poll = beep_pump, .beep = beep_sink}); }
