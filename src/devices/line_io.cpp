// Reading, writing and pending tests of serial and pseudo-terminal channels.
//
// Both kinds of channel keep their host descriptor non-blocking for as long as they are
// open, so nothing here can stop the emulator: a line whose CTS is down, or a program on a
// pseudo-terminal that reads nothing, only makes QDOS hear "not complete" and ask again.
#include "devices/line_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "drivers/charset.h"
#include "drivers/stream_io.h"

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr uint8_t kCtrlZ = 26;
constexpr int kWritePiece = 32;
constexpr int kConvBuffer = 8192;

uint8_t cv_buff[kConvBuffer];

// What a pseudo-terminal's master has besides the bytes FIONREAD counts: the program's
// last output may still be on its way through the terminal when the program has gone, and
// poll waits for it, so its answer settles both "input is there" and "the end". A master
// whose program has closed its side is at its end once FIONREAD, asked after the poll,
// counts nothing more: it may still report input that is not there to be read.
enum class PtyState { None, Input, HungUp };
PtyState pty_state(const SERDEV* sd)
{
    if (!sd->w) return PtyState::None;
    struct pollfd p = {sd->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return PtyState::None;
    if (p.revents & (POLLHUP | POLLERR)) {
        int waiting = 0;
        return ::ioctl(sd->fd, FIONREAD, &waiting) == 0 && waiting > 0 ? PtyState::Input : PtyState::HungUp;
    }
    if (p.revents & POLLIN) return PtyState::Input;
    return PtyState::None;
}

// Whether the far side of the line has gone: the program on a pseudo-terminal has closed
// it, or the other end of a terminal line has hung up. Nothing written now would be read.
bool far_side_gone(const SERDEV* sd)
{
    struct pollfd p = {sd->fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

// What a failed read means: no data now, or the end of a pseudo-terminal, or a fault.
int read_failure(const SERDEV* sd)
{
    if (errno == EINTR || errno == EAGAIN) return sd->killed ? 0 : QERR_NC;
    if (errno == EIO && sd->w) return QERR_EF;
    return QERR_TE;
}

}  // namespace

// Refills the read-ahead from the host. Returns 0 when bytes came, else the status of a
// read that found none.
int fill(SERDEV* sd)
{
    sd->inpos = sd->inlen = 0;
    ssize_t r = ::read(sd->fd, sd->inbuf, sizeof sd->inbuf);
    if (r > 0) {
        sd->inlen = static_cast<int>(r);
        return 0;
    }
    if (r == 0) return 0;  // nothing, and no error: the status so far stands
    if (errno == EAGAIN && pty_state(sd) == PtyState::HungUp) return QERR_EF;
    return read_failure(sd);
}

int readio(SERDEV* sd, uint8_t* buffer, int* n, int terminator)
{
    int want = *n;
    *n = 0;
    if (want <= 0) return 0;
    if (sd->inpos >= sd->inlen) {
        int e = fill(sd);
        if (e) return e;
        if (sd->inlen == 0) return 0;
    }
    int got = 0;
    while (got < want && sd->inpos < sd->inlen) {
        uint8_t c = sd->inbuf[sd->inpos++];
        if (sd->xlate == kXlateCrLf && c == kCR) c = kLF;
        buffer[got++] = c;
        if (sd->xlate == kXlateCtrlZ && c == kCtrlZ) {
            *n = got;
            return QERR_EF;
        }
        if (terminator >= 0 && c == terminator) {
            *n = got;
            return 0;
        }
    }
    *n = got;
    return got < want ? QERR_NC : 0;
}

int writeio(SERDEV* sd, const uint8_t* buffer, int* n)
{
    int want = *n;
    int sent = 0;
    if (want > 0 && far_side_gone(sd)) {
        *n = 0;
        return QERR_EF;
    }
    bool stop = false;
    while (sent < want && !stop) {
        uint8_t piece[kWritePiece];
        int len = std::min(kWritePiece, want - sent);
        std::memcpy(piece, buffer + sent, static_cast<size_t>(len));
        for (int i = 0; i < len; ++i) {
            if (sd->xlate == kXlateCrLf && piece[i] == kLF) piece[i] = kCR;
            if (sd->xlate == kXlateCtrlZ && piece[i] == kCtrlZ) {
                len = i + 1;  // nothing goes out after the end of file
                stop = true;
                break;
            }
        }
        ssize_t w = ::write(sd->fd, piece, static_cast<size_t>(len));
        if (w < 0) {
            if (errno == EINTR) {
                stop = false;
                continue;
            }
            *n = sent;
            if (errno == EAGAIN) return sent ? 0 : QERR_NC;
            return sent ? 0 : QERR_NO;
        }
        if (w == 0) break;
        sent += static_cast<int>(w);
        if (w < len) break;  // the line took part: the rest is for the next call
    }
    *n = sent;
    return 0;
}

int ser_read(void* priv, void* buffer, int n)
{
    auto* sd = static_cast<SERDEV*>(priv);
    if (sd->teof) {
        sd->teof = 0;
        return 0;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    int count = n;
    int status = readio(sd, p, &count);
    if (status == QERR_EF && count > 0) sd->teof = 1;  // the Ctrl-Z now, the end next time
    if (sd->xlate == kXlateCharset) iso2ql_mem(p, count);
    if (count > 0) return count;
    if (status == QERR_EF) return 0;
    return status;
}

int ser_write(void* priv, void* buffer, int n)
{
    auto* sd = static_cast<SERDEV*>(priv);
    const auto* out = static_cast<const uint8_t*>(buffer);
    uint8_t* conv = nullptr;
    if (sd->xlate == kXlateCharset && n > 0) {
        conv = cva(n);
        if (!conv) return QERR_OM;
        std::memcpy(conv, out, static_cast<size_t>(n));
        ql2iso_mem(conv, n);
        out = conv;
    }
    int count = n;
    int status = writeio(sd, out, &count);
    cvf(conv);
    return (status == 0 || count > 0) ? count : status;
}

int ser_pend(void* priv)
{
    auto* sd = static_cast<SERDEV*>(priv);
    if (sd->teof) return QERR_EF;
    if (sd->inpos < sd->inlen) return 0;
    // The terminal is asked first: its answer waits for output still on its way, which
    // FIONREAD then counts.
    const PtyState state = pty_state(sd);
    int waiting = 0;
    if (::ioctl(sd->fd, FIONREAD, &waiting) < 0) return QERR_NO;
    if (waiting > 0) return 0;
    switch (state) {
    case PtyState::Input: return 0;
    case PtyState::HungUp: return QERR_EF;
    default: return QERR_NC;
    }
}

void ser_io(int /*drv*/, void* priv) { io_handle(ser_read, ser_write, ser_pend, priv); }

uint8_t* cva(int n)
{
    if (n <= kConvBuffer) return cv_buff;
    return new (std::nothrow) uint8_t[static_cast<size_t>(n)];
}

void cvf(uint8_t* p)
{
    if (p != cv_buff) delete[] p;
}
