#include "devices/sound.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <linux/soundcard.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "cpu/cpu.h"
#include "host/log.h"
#include "drivers/device_names.h"
#include "drivers/stream_io.h"
#include "drivers/host_device.h"
#include "devices/channel_names.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "devices/sound_alsa.h"
#include "host/settings.h"
#include "qdos/abi.h"
#include "qdos/registry.h"
#include "host/signals.h"
#include "host/services.h"

SoundDevice sound_device;
static open_arg dsound_par[5];
static sound_data* sdata = nullptr;  // the open device's record

namespace {

constexpr int kDefaultRate = 20001;  // the name gave no rate: 20000
constexpr int kMaxRate = 192000;
constexpr int kExitWaitSeconds = 5;

constexpr uint32_t kCtrlSize = 12;  // dsp_ctrl: freq.l, format.l, channels.w, bits.w

// An OSS ioctl that sets a value and reports what the device took; prints a failure.
bool dsp_ioctl(int fd, unsigned long request, int* value, const char* what)
{
    if (ioctl(fd, request, value) == 0) return true;
    log_message(kWarning, "%s ioctl failed: %s", what, std::strerror(errno));
    return false;
}

void print_errno(const char* what, int e) { log_message(kWarning, "%s: %s", what, std::strerror(e)); }

// Opens the output for the record's parameters; 0 or a QDOS error.
int open_output(sound_data* d)
{
    int fd = -1;
    int e = open_sound_output(d->read, false, &d->kind, &fd);
    if (e) return qdos_error(e, "SOUND");
    d->fd = fd;
    if (d->kind == SoundKind::Alsa) {
        if (d->read) {
            log_message(kWarning, "SOUND: reading needs an OSS device");
            return QERR_NI;
        }
        // With no audio output at all the channel is a silent sink: the program's samples
        // are taken, in time with nothing, and nothing else stops.
        if (sound_is_off()) {
            d->kind = SoundKind::Silent;
            return 0;
        }
        // Tried here so that a host without sound says so at the open, not while playing.
        AlsaPcm trial;
        bool no_device = true;
        int err = trial.open(d->rate, d->channels, true, &no_device);
        if (err < 0 && no_device) {
            sound_off();
            d->kind = SoundKind::Silent;
            return 0;
        }
        if (err < 0) {
            log_message(kWarning, "SOUND: the audio output refuses %d Hz, %d channels (ALSA: %s)", d->rate, d->channels,
                        alsa_error_text(err).c_str());
            return QERR_OR;
        }
        trial.close();
        // The player keeps the device for the channel; flushes reach it through a pipe.
        d->fd = start_alsa_player(d->rate, d->channels);
        if (d->fd < 0) {
            print_errno("SOUND: cannot start a player", errno);
            return zkaperr("SOUND");
        }
        return 0;
    }
    if (d->kind == SoundKind::Raw) return 0;  // a sink takes the samples as they are

    int rate = d->rate;
    bool rate_ok = dsp_ioctl(fd, SOUND_PCM_WRITE_RATE, &rate, "SOUND_PCM_WRITE_RATE");
    int got = 0;
    if (dsp_ioctl(fd, SOUND_PCM_READ_RATE, &got, "SOUND_PCM_READ_RATE")) rate = got;
    if (!rate_ok || rate != d->rate) return QERR_OR;
    int fmt = AFMT_U8;
    dsp_ioctl(fd, SOUND_PCM_SETFMT, &fmt, "SOUND_PCM_SETFMT");
    int ch = d->channels;
    dsp_ioctl(fd, SOUND_PCM_WRITE_CHANNELS, &ch, "SOUND_PCM_WRITE_CHANNELS");
    got = 0;
    if (dsp_ioctl(fd, SOUND_PCM_READ_CHANNELS, &got, "SOUND_PCM_READ_CHANNELS")) ch = got;
    return ch == d->channels ? 0 : QERR_OR;
}

void close_output(sound_data* d)
{
    if (d->fd >= 0) ::close(d->fd);
    d->fd = -1;
}

void release(sound_data* d)
{
    close_output(d);
    if (sound_device.delay_list == d) sound_device.delay_list = nullptr;
    if (sdata == d) sdata = nullptr;
    sound_device.open_count = 0;
    delete d;
}

// Writes all of data to fd, waiting as needed (in the flush child only).
bool write_all(int fd, const uint8_t* data, int n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, static_cast<size_t>(n));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<int>(w);
    }
    return true;
}

// The flush child: plays the buffer and waits until it has been played. It says nothing
// itself (the parent's buffers must not be written twice): a failed write is its exit
// status, the host's error number, which the parent tells the program and the user.
[[noreturn]] void play_and_exit(const sound_data* d, pid_t parent)
{
    // However zk ends, even killed, the child goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) _exit(0);
    if (!write_all(d->fd, d->buf, d->tail)) _exit(errno > 0 && errno < 256 ? errno : EIO);
    if (d->kind == SoundKind::Oss) (void)ioctl(d->fd, SNDCTL_DSP_SYNC, 0);
    _exit(0);
}

// Waits up to the deadline for a flush child, then ends it: a sink that never reads (a
// FIFO nobody drains) must not keep a child of zk's alive after zk.
bool wait_or_end(pid_t pid, std::chrono::steady_clock::time_point until)
{
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
            return false;
        }
        usleep(5000);
    }
    return true;
}

// The open that a channel taking over asked for, once the previous channel has played.
void reopen_device(sound_data* d)
{
    d->reopen = 0;
    close_output(d);
    d->rate = d->next_rate;
    d->channels = d->next_channels;
    d->read = d->next_read;
    d->autoflush = d->next_autoflush;
    d->bits = 8;
    d->format = AFMT_U8;
    int e = open_output(d);
    if (e) {
        close_output(d);
        d->error = e;
    }
}

int read_back(sound_data* d, unsigned long request, int* value, const char* what)
{
    if (d->kind != SoundKind::Oss) return 1;
    return dsp_ioctl(d->fd, request, value, what) ? 1 : 0;
}

void set_params(sound_data* d)
{
    uint32_t a1 = static_cast<uint32_t>(cpu.reg[9]);
    int rate = static_cast<int32_t>(ReadLong(a1));
    int format = static_cast<int32_t>(ReadLong(a1 + 4));
    int channels = ReadWord(a1 + 8);
    int bits = ReadWord(a1 + 10);
    bool ok = true;
    if (d->kind == SoundKind::Oss) {
        ok &= dsp_ioctl(d->fd, SOUND_PCM_WRITE_RATE, &rate, "SOUND_PCM_WRITE_RATE");
        ok &= dsp_ioctl(d->fd, SOUND_PCM_READ_RATE, &rate, "SOUND_PCM_READ_RATE");
        ok &= dsp_ioctl(d->fd, SOUND_PCM_WRITE_CHANNELS, &channels, "SOUND_PCM_WRITE_CHANNELS");
        ok &= dsp_ioctl(d->fd, SOUND_PCM_READ_CHANNELS, &channels, "SOUND_PCM_READ_CHANNELS");
        ok &= dsp_ioctl(d->fd, SOUND_PCM_WRITE_BITS, &bits, "SOUND_PCM_WRITE_BITS");
        ok &= dsp_ioctl(d->fd, SOUND_PCM_READ_BITS, &bits, "SOUND_PCM_READ_BITS");
        ok &= dsp_ioctl(d->fd, SOUND_PCM_SETFMT, &format, "SOUND_PCM_SETFMT");
        format = AFMT_QUERY;
        ok &= dsp_ioctl(d->fd, SOUND_PCM_SETFMT, &format, "SOUND_PCM_SETFMT");
    } else if (rate <= 0 || rate > kMaxRate || channels < 1 || channels > 2) {
        // A sink or ALSA plays what it is told, within reason.
        ok = false;
        rate = d->rate;
        channels = d->channels;
    }
    bool new_stream = rate != d->rate || channels != d->channels;
    d->rate = rate;
    d->channels = channels;
    d->bits = bits;
    d->format = format;
    if (d->kind == SoundKind::Alsa && new_stream) {
        // The player plays one format: a new one for the new format.
        close_output(d);
        d->fd = start_alsa_player(rate, channels);
        if (d->fd < 0) ok = false;
    }
    WriteLong(a1, static_cast<uint32_t>(rate));
    WriteWord(a1 + 8, static_cast<uint32_t>(channels));
    WriteWord(a1 + 10, static_cast<uint32_t>(bits));
    WriteLong(a1 + 4, static_cast<uint32_t>(format));
    cpu.reg[9] = static_cast<int32_t>(a1 + kCtrlSize);
    cpu.reg[0] = ok ? 0 : QERR_BP;
}

void get_params(sound_data* d)
{
    if ((cpu.reg[2] & 0xFFFF) <= 11) {
        cpu.reg[0] = QERR_OR;
        return;
    }
    int rate = d->rate, channels = d->channels, bits = d->bits, format = AFMT_QUERY;
    bool ok = true;
    if (d->kind == SoundKind::Oss) {
        ok &= read_back(d, SOUND_PCM_READ_RATE, &rate, "SOUND_PCM_READ_RATE") != 0;
        ok &= read_back(d, SOUND_PCM_READ_CHANNELS, &channels, "SOUND_PCM_READ_CHANNELS") != 0;
        ok &= read_back(d, SOUND_PCM_READ_BITS, &bits, "SOUND_PCM_READ_BITS") != 0;
        ok &= read_back(d, SOUND_PCM_SETFMT, &format, "SOUND_PCM_SETFMT") != 0;
    } else {
        format = d->format;
    }
    uint32_t a1 = static_cast<uint32_t>(cpu.reg[9]);
    WriteLong(a1, static_cast<uint32_t>(rate));
    WriteLong(a1 + 4, static_cast<uint32_t>(format));
    WriteWord(a1 + 8, static_cast<uint32_t>(channels));
    WriteWord(a1 + 10, static_cast<uint32_t>(bits));
    cpu.reg[9] = static_cast<int32_t>(a1 + kCtrlSize);
    cpu.reg[1] = static_cast<int32_t>(kCtrlSize);
    cpu.reg[0] = ok ? 0 : QERR_BP;
}

// At exit: what is still buffered is handed to a last flush child, so that the end of a
// program's sound is not lost when the emulator stops right after it. A child still playing
// is given a few seconds to finish first; the emulator does not wait for the last one.
void sound_exit()
{
    sound_data* d = sdata;
    if (!d || (d->tail == 0 && !d->pid)) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kExitWaitSeconds);
    if (d->pid) {
        const bool played = wait_or_end(d->pid, until);
        d->pid = 0;
        if (!played) {
            log_message(kWarning, "SOUND: the sound output took nothing for %d s: %d bytes not played", kExitWaitSeconds,
                        d->tail);
            return;
        }
    }
    if (d->tail == 0) return;
    ensure_flush(d);
    if (d->pid && !wait_or_end(d->pid, until)) log_message(kWarning, "SOUND: the last samples were not played");
    d->pid = 0;
}

}  // namespace

int sound_format(int* rate, int* channels)
{
    long preset = dsound_par[3].i;
    long ms = dsound_par[1].i;
    long r = dsound_par[4].i;
    if (preset != -1) {
        if (ms != -1 || r != kDefaultRate) return QERR_BP;
        int digit = static_cast<int>(preset - '0');
        *channels = (digit & 1) ? 1 : 2;
        *rate = digit <= 2 ? 20000 : digit <= 4 ? 10000 : 40000;
        return 0;
    }
    *channels = ms == 's' ? 2 : 1;
    if (r == kDefaultRate) r = 20000;
    if (r <= 0 || r > kMaxRate) return QERR_OR;
    *rate = static_cast<int>(r);
    return 0;
}

int sound_init(int /*drv*/, uint32_t /*linkage*/) { return 0; }

int sound_test(int /*drv*/, uint32_t name) { return decode_name(name, &sound_name, sound_device.name); }

int sound_open(int /*drv*/, void** priv)
{
    std::copy(std::begin(sound_device.name), std::end(sound_device.name), std::begin(dsound_par));
    int rate = 0, channels = 0;
    int e = sound_format(&rate, &channels);
    if (e) return e;
    bool read = dsound_par[0].i != -1;
    int autoflush = dsound_par[2].i == 'x' ? 0 : 1;

    if (sound_device.open_count && sdata && sdata->close) {
        // The previous channel has been closed and its samples still play: this one takes the
        // device over and gets it with its own parameters once they have been played.
        sound_data* d = sdata;
        d->close = 0;
        d->next_rate = rate;
        d->next_channels = channels;
        d->next_read = read;
        d->next_autoflush = autoflush;
        d->error = 0;
        if (d->pid) {
            d->reopen = 1;
        } else {
            d->reopen = 1;
            reopen_device(d);
        }
        *priv = d;
        return 0;
    }
    if (sound_device.open_count) return QERR_IU;

    auto* d = new (std::nothrow) sound_data;
    if (!d) return QERR_OM;
    d->rate = rate;
    d->channels = channels;
    d->read = read;
    d->autoflush = autoflush;
    e = open_output(d);
    if (e) {
        close_output(d);
        delete d;
        return e;
    }
    sound_device.open_count = 1;
    sdata = d;
    *priv = d;
    return 0;
}

void sound_close(int /*drv*/, void* priv)
{
    auto* d = static_cast<sound_data*>(priv);
    d->close = 1;
    d->reopen = 0;
    if (d->tail > 0) ensure_flush(d);
    // Released now when nothing plays; else when the child has played the last samples.
    if (!d->pid && d->tail == 0) release(d);
}

int ensure_flush(sound_data* d)
{
    if (d->pid) return 0;
    if (d->tail == 0) return 0;
    if (d->kind == SoundKind::Silent) {
        d->tail = 0;  // played into silence
        if (sound_device.delay_list == d) sound_device.delay_list = nullptr;
        return 0;
    }
    if (d->fd < 0) {
        d->tail = 0;  // nowhere to play: a reopen failed
        return d->error ? d->error : QERR_NO;
    }
    std::fflush(stdout);
    const pid_t parent = ::getpid();
    pid_t pid = zk_fork(sound_done, reinterpret_cast<unsigned long>(d));
    if (pid == 0) play_and_exit(d, parent);
    if (pid < 0) {
        // No child to play: the samples stay, and the tick tries again.
        int e = errno;
        print_errno("SOUND: cannot start a player", e);
        d->dticks = 0;
        sound_device.delay_list = d;
        errno = e;
        return zkaperr();
    }
    d->pid = pid;
    d->dticks = 0;
    if (sound_device.delay_list == d) sound_device.delay_list = nullptr;
    d->tail = 0;
    return 0;
}

void sound_done(pid_t /*pid*/, unsigned long record, int status)
{
    auto* d = reinterpret_cast<sound_data*>(record);
    d->pid = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && !d->error) {
        // The output refused the samples: the program hears it at its next write, the user once.
        const int err = WEXITSTATUS(status);
        static bool said = false;
        log_once(said, kWarning, "SOUND: writing %s: %s", sound_device_path().c_str(), std::strerror(err));
        d->error = qdos_error(err, "SOUND");
        d->tail = 0;
    }
    // Samples buffered meanwhile go next; a closing channel's last ones too.
    if (d->tail > 0 && (d->autoflush || d->close)) {
        ensure_flush(d);
        if (d->pid) return;
    }
    if (d->tail > 0 && !d->close) return;  // "x": they wait for an explicit flush
    if (d->reopen) reopen_device(d);
    else if (d->close) release(d);
}

void zk_sound()
{
    sound_data* d = sound_device.delay_list;
    if (!d) return;
    if (d->pid) {
        sound_device.delay_list = nullptr;  // the child's end flushes what is buffered
        return;
    }
    if (d->dticks <= kSoundHoldTicks) {
        ++d->dticks;
        return;
    }
    ensure_flush(d);
}

int sound_write(void* priv, void* buf, int len)
{
    auto* d = static_cast<sound_data*>(priv);
    if (len <= 0) return 0;
    if (d->error) return d->error;
    if (d->reopen) return QERR_NC;  // the previous channel's samples still play
    int room = kSoundBufferSize - d->tail;
    if (room == 0) {
        ensure_flush(d);
        return QERR_NC;
    }
    int n = std::min(len, room);
    std::memcpy(d->buf + d->tail, buf, static_cast<size_t>(n));
    d->tail += n;
    if (d->autoflush && !d->pid) {
        if (d->tail >= kSoundFlushAt) {
            ensure_flush(d);
        } else if (sound_device.delay_list != d) {
            d->dticks = 0;
            sound_device.delay_list = d;
        }
    }
    return n;
}

int sound_read(void* priv, void* buf, int len)
{
    auto* d = static_cast<sound_data*>(priv);
    if (!d->read || d->fd < 0) return QERR_EF;
    if (len <= 0) return 0;
    // The device is asked first: a read must never wait for it.
    if (!check_pend(d->fd, 0)) return QERR_NC;
    ssize_t n = ::read(d->fd, buf, static_cast<size_t>(len));
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? QERR_NC : zkaperr();
    return static_cast<int>(n);
}

int sound_pend(void* priv)
{
    auto* d = static_cast<sound_data*>(priv);
    if (!d->read || d->fd < 0) return QERR_NC;
    return check_pend(d->fd, 0) ? 0 : QERR_NC;
}

void sound_io(int /*drv*/, void* priv)
{
    auto* d = static_cast<sound_data*>(priv);
    switch (cpu.reg[0] & 0xFF) {
    case qdos::kSndFlush:
        if (d->pid || d->tail == 0) {
            cpu.reg[0] = 0;
        } else {
            int e = ensure_flush(d);
            cpu.reg[0] = e ? e : ((cpu.reg[3] & 0xFFFF) ? QERR_NC : 0);
        }
        return;
    case qdos::kSndUnused:
        cpu.reg[0] = QERR_NI;
        return;
    case qdos::kSndSetParams:
        set_params(d);
        return;
    case qdos::kSndGetParams:
        get_params(d);
        return;
    default:
        io_handle(sound_read, sound_write, sound_pend, priv);
        return;
    }
}

void sound_register()
{
    register_host_device({.patterns = &sound_name, .reset = sound_init, .open_test = sound_test, .open = sound_open,
                          .close = sound_close, .io = sound_io, .poll = zk_sound, .shutdown = sound_exit});
}
