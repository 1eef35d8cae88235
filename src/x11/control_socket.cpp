// The control socket.
//
// Each emulator listens on a Unix-domain socket named after its process id in a directory
// of the user's own under /tmp. The directory is made private and checked before it is used:
// one that another user made, or a symbolic link put in its place, would let that user see
// or take over the socket, so then no socket is made. Connections are served from the timer
// housekeeping without ever waiting: each keeps what it has received of a message until
// the whole message is there, and the text of a paste is taken in pieces as it arrives.
#include "drivers/host_keywords.h"
#include "x11/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>

#include "host/log.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "drivers/basic_extensions.h"
#include "host/settings.h"
#include "hw/zx8302.h"
#include "host/signals.h"
#include "x11/screenshot.h"
#include "x11/window.h"
#include "x11/keyboard.h"
#include "x11/screen_convert.h"
#include "host/services.h"

ControlSocket control_socket;
static char sock_dir[64];
static_assert(sizeof control_socket.path == sizeof sockaddr_un{}.sun_path);

namespace {

int sock = -1;

using Clock = std::chrono::steady_clock;

// One accepted connection and what has arrived of its current message.
struct CONNECTION {
    int sd = -1;
    Clock::time_point moved;  // when it last sent a byte (or waited on the QL with a paste)
    uint8_t head[kIpcHeader] = {};
    size_t have = 0;          // header bytes received
    uint32_t text_left = 0;   // text bytes of the current message still to come
    std::string text;         // text of a message that is used whole (a file name)
    int32_t type = 0, body = 0;
};
std::list<CONNECTION> sc;  // newest first

constexpr size_t kMaxConnections = 16;
constexpr size_t kPiece = 65536;
constexpr int kMaxRounds = 8192;  // messages taken from one connection in one poll
// A client that sends nothing for this long is let go, so that clients that only connect
// cannot keep the others out.
constexpr auto kIdleLimit = std::chrono::seconds(2);
// Pasted text waiting for the QL's keyboard queue, at most: the rest of a paste waits in
// the client's socket until the QL has typed some of it.
constexpr size_t kPasteQueued = kIpcMaxText;

bool redraw_due = false;  // redraw messages are served once per poll, however many came

size_t paste_waiting()
{
    size_t n = 0;
    for (const paste_buf& b : control_socket.pastes) n += b.text.size() - b.p;
    return n;
}

void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void send_msg(int fd, int32_t type, int32_t body)
{
    uint8_t m[kIpcHeader];
    put_be32(m, 0);
    put_be32(m + 4, static_cast<uint32_t>(type));
    put_be32(m + 8, static_cast<uint32_t>(body));
    (void)!::send(fd, m, sizeof m, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void close_all(bool notify)
{
    for (CONNECTION& c : sc) {
        if (notify && check_pend(c.sd, 1)) send_msg(c.sd, kIpcStop, 0);
        ::close(c.sd);
    }
    sc.clear();
}

// The directory is ours alone: made here with mode 0700 or found as a real directory (not
// a link) that belongs to this user, and then left with no access for anyone else.
bool private_dir(const char* dir)
{
    if (::mkdir(dir, 0700) != 0 && errno != EEXIST) {
        std::perror("could not init IPC, mkdir error");
        return false;
    }
    struct stat st {};
    if (::lstat(dir, &st) != 0) {
        std::perror("could not init IPC, lstat error");
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::printf("xipc.c: can't init IPC: %s exists and is not dir\n", dir);
        return false;
    }
    if (st.st_uid != ::getuid()) {
        std::printf("xipc.c: can't init IPC: %s belongs to another user\n", dir);
        return false;
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat again {};
    if (fd < 0 || ::fstat(fd, &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev) {
        std::printf("xipc.c: can't init IPC: %s changed while it was checked\n", dir);
        if (fd >= 0) ::close(fd);
        return false;
    }
    bool ok = (again.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0;
    if (!ok) std::perror("could not init IPC, chmod error");
    ::close(fd);
    return ok;
}

void drop_connection(std::list<CONNECTION>::iterator it)
{
    ::close(it->sd);
    sc.erase(it);
}

// A whole message has arrived (with its text, when the text is used whole). Returns false
// when the connection is to be closed.
bool dispatch(CONNECTION& c)
{
    switch (c.type) {
    case kIpcStop:
        oncc(0);
        return true;
    case kIpcFork:
        process_fork();
        return false;  // the connection is closed by the fork
    case kIpcRomWrite:
        send_msg(c.sd, kIpcRomWrite, allow_rom_break(c.body < 0 ? -1 : c.body != 0));
        return true;
    case kIpcNothing:
    case kIpcPaste:  // its text went to the keyboard queue as it came
        return true;
    case kIpcCpuHog:
        send_msg(c.sd, kIpcCpuHog, toggle_hog(c.body));
        return true;
    case kIpcKeyMode:
        send_msg(c.sd, kIpcKeyMode, Xsim(c.body));
        return true;
    case kIpcRedraw:
        redraw_due = true;
        return true;
    case kIpcScreenshot:
        // A file name is a C string: one with a zero byte in it would be saved under a part of it.
        if (c.text.find('\0') != std::string::npos) {
            log_message(kWarning, "control socket: a screenshot path with a zero byte is refused");
            send_msg(c.sd, kIpcScreenshot, -1);
            return true;
        }
        send_msg(c.sd, kIpcScreenshot, save_screenshot(c.text.empty() ? nullptr : c.text.c_str()));
        return true;
    default:
        std::printf("unknown message\n");
        return true;
    }
}

// Receives what is waiting without taking more than the current message holds.
ssize_t receive(int fd, void* buf, size_t len) { return ::recv(fd, buf, len, MSG_DONTWAIT); }

}  // namespace

int init_ipc()
{
    sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        std::perror("could not init IPC, socket error");
        return -1;
    }
    std::snprintf(sock_dir, sizeof sock_dir, "/tmp/zk-sockdir-%d", static_cast<int>(::getuid()));
    std::snprintf(control_socket.path, sizeof control_socket.path, "%s/zk-%x", sock_dir, static_cast<unsigned>(::getpid()));
    if (!private_dir(sock_dir)) {
        ::close(sock);
        sock = -1;
        control_socket.path[0] = 0;
        return -1;
    }
    // A socket file of that name is left from an emulator that had this process id and did
    // not end in order: nothing listens on it any more.
    struct stat st {};
    if (::lstat(control_socket.path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(control_socket.path);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control_socket.path);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("init_ipc : could not bind socket");
        ::close(sock);
        sock = -1;
        control_socket.path[0] = 0;
        return -1;
    }
    if (::chmod(control_socket.path, 0700) != 0) std::perror("fchmod");
    // Clients that find every place taken wait in the listening queue for a place to free.
    ::listen(sock, static_cast<int>(kMaxConnections));
    return 0;
}

void process_ipc()
{
    if (sock < 0) return;
    const Clock::time_point now = Clock::now();
    for (auto it = sc.begin(); it != sc.end();) {
        auto next = std::next(it);
        if (now - it->moved > kIdleLimit) drop_connection(it);
        it = next;
    }
    // With every place taken, a new client waits in the listening queue for one to free.
    while (sc.size() < kMaxConnections) {
        int fd = ::accept4(sock, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        CONNECTION c;
        c.sd = fd;
        c.moved = now;
        sc.push_front(c);
    }
    redraw_due = false;
    for (auto it = sc.begin(); it != sc.end();) {
        auto next = std::next(it);
        if (!check_connection(it->sd)) {
            // A fork has closed every connection already.
            if (sc.empty()) return;
            drop_connection(it);
        }
        it = next;
    }
    if (redraw_due && !host_process.quit) {
        conv_chunk(qlscreen.zk_lo, qlscreen.zk_hi);
        redraw_screen(0, 0, qlscreen.xres, qlscreen.yres);
        do_xflush();
    }
    redraw_due = false;
}

bool check_connection(int fd)
{
    auto it = std::find_if(sc.begin(), sc.end(), [fd](const CONNECTION& c) { return c.sd == fd; });
    if (it == sc.end()) return false;
    CONNECTION& c = *it;
    for (int rounds = 0; rounds < kMaxRounds; ++rounds) {
        if (c.have < kIpcHeader) {
            ssize_t n = receive(fd, c.head + c.have, kIpcHeader - c.have);
            if (n == 0) return false;  // the peer has gone
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.moved = Clock::now();
            c.have += static_cast<size_t>(n);
            if (c.have < kIpcHeader) continue;  // the rest of the header may follow later
            uint32_t len = get_be32(c.head);
            c.type = static_cast<int32_t>(get_be32(c.head + 4));
            c.body = static_cast<int32_t>(get_be32(c.head + 8));
            if (len > kIpcMaxText) {
                std::printf("IPC message problem: text of %u bytes\n", len);
                return false;  // what follows cannot be told apart from headers
            }
            c.text_left = len;
            c.text.clear();
        }
        while (c.text_left > 0) {
            if (c.type == kIpcPaste && paste_waiting() >= kPasteQueued) {
                c.moved = Clock::now();  // the client waits on the QL, not the other way round
                return true;
            }
            char buf[kPiece];
            ssize_t n = receive(fd, buf, std::min<size_t>(c.text_left, sizeof buf));
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            c.moved = Clock::now();
            c.text_left -= static_cast<uint32_t>(n);
            if (c.type == kIpcPaste) insert_keyQ(static_cast<size_t>(n), buf);
            else if (c.type == kIpcScreenshot) c.text.append(buf, static_cast<size_t>(n));
        }
        c.have = 0;
        if (!dispatch(c)) return false;
        if (c.type == kIpcStop) return true;  // nothing more is read: the emulator ends
    }
    return true;
}

void insert_keyQ(size_t len, const char* text)
{
    if (len == 0) return;
    paste_buf b;
    b.text.assign(text, len);
    control_socket.pastes.push_back(std::move(b));
}

int process_fork()
{
    // The copy begins with the parent's queue of pasted text; only the parent types it.
    int pid = do_fork();
    if (pid < 0) return 0;
    if (pid > 0) close_all(true);
    return pid;
}

void ipc_after_fork()
{
    close_all(false);
    if (sock >= 0) ::close(sock);
    sock = -1;
    control_socket.pastes.clear();
    if (!settings.script) {
        init_ipc();
        host_process.dialog_pid = InitDialog();
    }
}

void cleanup_ipc()
{
    close_all(true);
    if (sock >= 0) ::close(sock);
    sock = -1;
    if (control_socket.path[0]) ::unlink(control_socket.path);
    control_socket.path[0] = 0;
}
