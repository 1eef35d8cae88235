// The QVFS device: any host file by its absolute path.
//
// The device has no DEVICE line and no drives: a channel name that begins with "/" or with
// "XVFS_" is a host path. The test that QDOS runs before the open resolves the path and
// leaves it for the open. Only regular files and named pipes are served; a directory, a
// device or a socket is refused before anything opens it, since opening a device node can
// itself do something (rewind a tape, take a terminal).
#include "drivers/stream_io.h"
#include "hostdir/qvfs_device.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cpu/cpu.h"
#include "drivers/device_driver.h"
#include "drivers/host_device.h"
#include "hostdir/qvfs_files.h"
#include "qdos/abi.h"
#include "qdos/strings.h"
#include "host/signals.h"
#include "host/services.h"

namespace {

std::string qvf_mname;  // the path the last test resolved, for the open that follows

constexpr std::string_view kPrefix = "XVFS_";

// Host open flags per QDOS open key. Nothing waits: a named pipe opened for reading with no
// writer does not hold the emulator up, and reading it gives "not complete" or the end.
int open_flags(int key)
{
    constexpr int common = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    switch (key) {
    case qdos::kOpenShared: return O_RDONLY | common;
    case qdos::kOpenNew: return O_RDWR | O_CREAT | O_EXCL | common;
    case qdos::kOpenOverwrite: return O_RDWR | O_CREAT | O_TRUNC | common;
    default: return O_RDWR | common;  // old, exclusive
    }
}

bool servable(mode_t m) { return S_ISREG(m) || S_ISFIFO(m); }

}  // namespace

const NAME_PARS vfs_name = {"VFS_", 0, nullptr};

void register_qvfs_device()
{
    register_host_device({.patterns = &vfs_name, .reset = qvf_init, .open_test = qvf_test, .open = qvf_open,
                          .close = qvf_close, .io = qvf_io});
}

bool qvfs_path(std::string_view name, std::string& path)
{
    if (name.size() >= kPrefix.size() && strncasecmp(name.data(), kPrefix.data(), kPrefix.size()) == 0) {
        name.remove_prefix(kPrefix.size());
        if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    } else if (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    } else {
        return false;
    }
    path.assign(name);
    return true;
}

int qvf_init(int, uint32_t) { return 0; }

int qvf_test(int, uint32_t name)
{
    std::string path;
    if (!qvfs_path(peek_qstr(name, kQvfsMaxName), path)) return 0;
    const int key = static_cast<int8_t>(cpu.reg[3]);
    if (key == qdos::kOpenDir || key == qdos::kOpenDelete) {
        qerrno = QERR_NI;
        return -2;
    }
    if (key < qdos::kOpenDelete || key > qdos::kOpenDir) {
        qerrno = QERR_BP;
        return -2;
    }
    std::string found;
    if (key == qdos::kOpenNew && qvfs_resolve(path, false, found)) {
        qerrno = QERR_EX;
        return -2;
    }
    if (!qvfs_resolve(path, key == qdos::kOpenNew || key == qdos::kOpenOverwrite, qvf_mname)) return 0;
    struct stat st {};
    if (::stat(("/" + qvf_mname).c_str(), &st) == 0 && !servable(st.st_mode)) {
        qerrno = QERR_NI;
        return -2;
    }
    return 1;
}

int qvf_open(int, void** priv)
{
    const int key = static_cast<int8_t>(cpu.reg[3]);
    const std::string full = "/" + qvf_mname;
    int fd = ::open(full.c_str(), open_flags(key), 0666);
    if (fd < 0 && key == qdos::kOpenOld && (errno == EACCES || errno == EROFS || errno == EISDIR))
        fd = ::open(full.c_str(), open_flags(qdos::kOpenShared));
    if (fd < 0) {
        if (errno == EEXIST) return QERR_EX;
        if (errno == EISDIR) return QERR_NI;
        return errno == ENOENT ? QERR_NF : zkaperr("QVFS");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !servable(st.st_mode)) {
        ::close(fd);
        return QERR_NI;
    }
    auto* p = new QVF_PRIV;
    if (S_ISFIFO(st.st_mode)) {
        p->isdev = 1;
        p->fd = fd;
    } else {
        p->file = qvfs_open_file(fd, full, key);
        if (!p->file) {
            ::close(fd);
            delete p;
            return QERR_NI;
        }
    }
    *priv = p;
    return 0;
}

void qvf_close(int, void* priv)
{
    auto* p = static_cast<QVF_PRIV*>(priv);
    if (p->isdev) ::close(p->fd);
    else if (p->file) qvfs_close_file(p->file);
    delete p;
}

void qvf_io(int, void* priv)
{
    auto* p = static_cast<QVF_PRIV*>(priv);
    if (p->isdev) io_handle(qvf_read, qvf_write, qvf_pend, p);
    else qvfs_file_io(p->file, cpu.reg[0] & 0xFF);
}

int qvf_read(void* priv, void* buf, int len)
{
    auto* p = static_cast<QVF_PRIV*>(priv);
    ssize_t r = ::read(p->fd, buf, static_cast<size_t>(len));
    if (r < 0) return zkaperr("QVFS");
    if (r > 0) p->written = true;
    // An empty pipe with no writer reads as its end, also before the first writer has come:
    // only a writer that has sent something and gone makes it the end. Until then the read
    // is not complete, and waits as long as the caller's timeout says.
    if (r == 0 && len > 0 && !p->written) return QERR_NC;
    return static_cast<int>(r);
}

int qvf_write(void* priv, void* buf, int len)
{
    ssize_t r = ::write(static_cast<QVF_PRIV*>(priv)->fd, buf, static_cast<size_t>(len));
    return r < 0 ? zkaperr("QVFS") : static_cast<int>(r);
}

int qvf_pend(void* priv)
{
    auto* p = static_cast<QVF_PRIV*>(priv);
    int waiting = 0;
    if (::ioctl(p->fd, FIONREAD, &waiting) == 0 && waiting > 0) return 0;
    // Readable with nothing in it is a pipe without a writer: the end once one has written.
    if (!check_pend(p->fd, 0)) return QERR_NC;
    return p->written ? QERR_EF : QERR_NC;
}
