/*
 * Chooses the sound output. The configured path, or else the default device, is opened and probed
 * to tell OSS from a raw sink; a missing default means ALSA, with no descriptor. The sound-off
 * flag stays set once raised, and opening ignores it, so callers must ask.
 */
#include "devices/sound_out.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/soundcard.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/log.h"
#include "host/settings.h"

namespace {

constexpr const char* kDefaultDevice = "/dev/dsp";

bool off = false;
bool said_off = false;

}  // namespace

void sound_off()
{
    off = true;
    log_once(said_off, kWarning, "no audio output: sound off");
}

bool sound_is_off() { return off; }

std::string sound_device_path() { return settings.sound_dev[0] ? settings.sound_dev : kDefaultDevice; }

bool sound_device_named() { return settings.sound_dev[0] != 0; }

bool is_oss_device(int fd)
{
    int formats = 0;
    // A plain file or FIFO fails this request, which makes it a raw sink.
    return ioctl(fd, SNDCTL_DSP_GETFMTS, &formats) == 0;
}

int open_sound_output(bool read_too, bool nonblocking, SoundKind* kind, int* fd)
{
    std::string path = sound_device_path();
    // Opened without waiting: a FIFO with no reader fails at once instead of hanging here.
    int flags = (read_too ? O_RDWR : O_WRONLY) | O_NONBLOCK | O_CLOEXEC;
    int d = ::open(path.c_str(), flags);
    if (d < 0) {
        int e = errno;
        // With a path configured, ENOENT is returned as an error; without one, the result is 0 and
        // *fd is -1.
        if (!sound_device_named() && (e == ENOENT || e == ENODEV || e == ENXIO)) {
            *kind = SoundKind::Alsa;
            *fd = -1;
            return 0;
        }
        log_message(kWarning, "SOUND: opening %s: %s", path.c_str(), std::strerror(e));
        return e;
    }
    int fl = fcntl(d, F_GETFL);
    // Cleared only after the open, so later writes wait for room.
    if (!nonblocking) fl &= ~O_NONBLOCK;
    // A plain file collects the samples of one open after another.
    struct stat st {};
    if (fstat(d, &st) == 0 && S_ISREG(st.st_mode)) fl |= O_APPEND;
    fcntl(d, F_SETFL, fl);
    *kind = is_oss_device(d) ? SoundKind::Oss : SoundKind::Raw;
    *fd = d;
    return 0;
}
