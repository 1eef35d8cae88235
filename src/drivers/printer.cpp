// The PRT device: what a QL program writes goes to the standard input of a host command.
//
// The command is the configured printer command (PRINT in the configuration, lpr by
// default), with options appended from the name (prt_-Plp2), or a command of the name's own
// (prt!lpr -Plp2). With option t each byte is translated through the translation table QDOS
// has installed, as the QL's own printer output would be.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "host/log.h"
#include "drivers/boot_device.h"
#include "drivers/charset.h"
#include "drivers/device_names.h"
#include "drivers/stream_io.h"
#include "drivers/printer.h"
#include "drivers/host_chars.h"
#include "drivers/channel_names.h"
#include "host/settings.h"

static open_arg prt_par[4];  // the name decoded by the "PRT" pattern

namespace {

// Writes all of out[0..n) to fd; *repeated tells whether a write had to be tried again.
// Returns 0, or the errno of a write that failed.
int write_all(int fd, const uint8_t* out, int n, bool* repeated)
{
    int done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, out + done, static_cast<size_t>(n - done));
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                *repeated = true;
                continue;
            }
            return errno;
        }
        done += static_cast<int>(w);
        if (done < n) *repeated = true;
    }
    return 0;
}

// The command line in the terminal's character set, between acute accents: it is made of
// the QL's bytes, the accents are ISO 8859-1's.
void announce_command(const std::string& cmd)
{
    zk::HostChars set = zk::host_chars();
    std::string accent = zk::latin1_to_host("\xB4", set);
    log_message(kNotice, "executing command %s%s%s", accent.c_str(), zk::ql_to_host(cmd, set).c_str(),
                accent.c_str());
}

}  // namespace

int prt_init(int /*drv*/, uint32_t /*linkage*/) { return 0; }

int prt_test(int /*drv*/, uint32_t name) { return decode_name(name, &prt_name, prt_par); }

int prt_open(int /*drv*/, void** priv)
{
    auto* p = new (std::nothrow) PRT_PRIV{nullptr, 0};
    if (!p) return QERR_NC;

    const char* opts = prt_par[2].s;
    const char* own = prt_par[3].s;
    std::string cmd;
    bool announce = true;
    if (own) {
        cmd = std::string(own) + " " + (opts ? opts : "");
    } else if (opts) {
        cmd = std::string(settings.prtcmd) + " " + opts;
    } else {
        cmd = settings.prtcmd;
        announce = false;
    }

    if (announce) announce_command(cmd);
    std::fflush(stdout);  // the command shares our standard output
    FILE* f = ::popen(cmd.c_str(), "w");
    if (!f) {
        int e = zkaperr();
        delete p;
        return e;
    }
    if (announce) announce_command(cmd);
    p->file = f;
    p->tra = static_cast<int>(prt_par[1].i);
    *priv = p;
    return 0;
}

void prt_close(int /*drv*/, void* priv)
{
    auto* p = static_cast<PRT_PRIV*>(priv);
    // pclose waits for the command, which sees end of file and finishes its job first.
    if (p->file) ::pclose(p->file);
    delete p;
}

void prt_io(int /*drv*/, void* priv) { io_handle(prt_read, prt_write, prt_pend, priv); }

int prt_read(void* /*p*/, void* /*buf*/, int /*n*/) { return QERR_EF; }

int prt_pend(void* /*p*/) { return QERR_EF; }

int prt_write(void* priv, void* buf, int len)
{
    auto* p = static_cast<PRT_PRIV*>(priv);
    if (len <= 0) return 0;
    const int fd = fileno(p->file);
    const auto* in = static_cast<const uint8_t*>(buf);
    if (!p->tra) {
        ssize_t w = ::write(fd, in, static_cast<size_t>(len));
        return w < 0 ? zkaperr() : static_cast<int>(w);
    }
    for (int i = 0; i < len; ++i) {
        uint8_t out[3];
        int n = tra_conv(out, in + i, 1);
        bool repeated = false;
        int e = write_all(fd, out, n, &repeated);
        if (e) {
            if (i > 0) return i;
            errno = e;
            return zkaperr();
        }
        // A pipe that made us wait: give the rest back to QDOS to retry.
        if (repeated) return i + 1;
    }
    return len;
}
