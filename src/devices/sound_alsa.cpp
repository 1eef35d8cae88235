#include "devices/sound_alsa.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "host/log.h"
#include "host/process.h"

namespace {

constexpr unsigned kLatencyMicros = 100000;  // what the device may hold before it plays

// ALSA's library prints its own complaints on standard error (eight lines for each try of
// a missing card); they are tracing for someone looking into zk, at verbosity 3.
void alsa_message(const char* file, int line, const char* function, int err, const char* format, ...)
{
    if (!log_enabled(kDetail)) return;
    char text[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_message(kDetail, "ALSA %s:%d (%s): %s%s%s", file ? file : "?", line, function ? function : "?", text,
                err ? ": " : "", err ? snd_strerror(err) : "");
}

void route_alsa_messages()
{
    static bool routed = false;
    if (routed) return;
    routed = true;
    snd_lib_error_set_handler(alsa_message);
}

}  // namespace

AlsaPcm::~AlsaPcm() { close(); }

int AlsaPcm::open(int rate, int channels, bool nonblocking, bool* no_device)
{
    close();
    route_alsa_messages();
    if (no_device) *no_device = true;
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, nonblocking ? SND_PCM_NONBLOCK : 0);
    if (err < 0) return err;
    if (no_device) *no_device = false;
    // Software resampling lets any rate through; the samples keep their timing.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED,
                             static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1, kLatencyMicros);
    if (err < 0) {
        snd_pcm_close(pcm);
        return err;
    }
    pcm_ = pcm;
    channels_ = channels;
    return 0;
}

long AlsaPcm::write(const uint8_t* data, long bytes)
{
    if (!pcm_) return -EBADF;
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(bytes / channels_);
    long done = 0;
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data + done * channels_, frames);
        if (n == -EAGAIN) break;
        if (n < 0) {
            // An underrun or a suspended device: start again where it stopped.
            n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
            if (n < 0) return done > 0 ? done * channels_ : n;
            continue;
        }
        done += n;
        frames -= static_cast<snd_pcm_uframes_t>(n);
    }
    return done * channels_;
}

void AlsaPcm::drain()
{
    if (pcm_) snd_pcm_drain(pcm_);
}

long AlsaPcm::pending()
{
    if (!pcm_) return 0;
    snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED) return 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) return 0;
    // Fewer samples than the device's start threshold wait for more: there are no more.
    if (state == SND_PCM_STATE_PREPARED && delay > 0) snd_pcm_start(pcm_);
    return delay > 0 ? delay : 0;
}

void AlsaPcm::close()
{
    if (!pcm_) return;
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

std::string alsa_error_text(int err) { return snd_strerror(err); }

namespace {

constexpr int kPlayerPipe = 4096;  // little between the flush and the device: "played" means played

void player_done(pid_t, unsigned long, int) {}

[[noreturn]] void play_pipe(int in, int rate, int channels)
{
    AlsaPcm pcm;
    if (pcm.open(rate, channels, false) < 0) _exit(1);
    uint8_t buf[kPlayerPipe];
    long held = 0;  // a frame split across two reads waits for its other half
    for (;;) {
        ssize_t n = ::read(in, buf + held, sizeof buf - static_cast<size_t>(held));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += n;
        long whole = held - held % channels;
        if (whole > 0 && pcm.write(buf, whole) < 0) break;
        held -= whole;
        if (held) buf[0] = buf[whole];
    }
    pcm.drain();
    _exit(0);
}

}  // namespace

int start_alsa_player(int rate, int channels)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    pid_t pid = zk_fork(player_done, 0);
    if (pid < 0) {
        int e = errno;
        ::close(p[0]);
        ::close(p[1]);
        errno = e;
        return -1;
    }
    if (pid == 0) {
        ::close(p[1]);
        play_pipe(p[0], rate, channels);
    }
    ::close(p[0]);
    fcntl(p[1], F_SETPIPE_SZ, kPlayerPipe);
    return p[1];
}
