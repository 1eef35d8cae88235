// The control socket, served in this process: a client speaks the 12-byte big-endian
// messages to a real socket, the test runs the housekeeping poll in between and looks at
// what the emulator did. The directory checks run in a child process as another user.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "host/process.h"
#include "host/settings.h"
#include "host/signals.h"
#include "support/scratch_dir.h"
#include "x11/control_socket.h"
#include "x11/keyboard.h"

namespace fs = std::filesystem;

namespace {

// Builds the 12 bytes in front of each message: length, type and body, each as four bytes with the
// highest first. `len` counts only the text that follows. So header(0, 7, -1) is four zero bytes,
// then 00 00 00 07, then FF FF FF FF.
std::string header(uint32_t len, int32_t type, int32_t body)
{
    std::string h(12, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put(0, len);
    put(4, static_cast<uint32_t>(type));
    put(8, static_cast<uint32_t>(body));
    return h;
}

// The count includes the descriptor opendir itself holds, so it is one too high each time. Only
// the difference between two calls means anything.
int open_fds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Client and server share one thread, so nothing is accepted, read or answered unless a test calls
// process_ipc, directly or through client() and reply().
class ControlSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_process.quit = 0;
        control_socket.pastes.clear();
        ASSERT_EQ(init_ipc(), 0);
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a socket would fail the check below.
        ASSERT_EQ(lstat(control_socket.path, &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
    }
    void TearDown() override
    {
        for (int fd : clients)
            if (fd >= 0) close(fd);
        cleanup_ipc();
        control_socket.pastes.clear();
        host_process.quit = 0;
    }
    // The connect finishes as soon as the listening socket queues it, before anyone accepts. That
    // is why it can come ahead of process_ipc in the same thread.
    int client()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control_socket.path);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        clients.push_back(fd);
        process_ipc();  // accepted
        return fd;
    }
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into a
    // failed assertion instead of a SIGPIPE that ends the test program. No poll runs in here, so
    // on a blocking socket a text larger than the socket's buffer would wait forever; long texts
    // must go in pieces.
    static void put(int fd, const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }
    // A reply, after polling the socket until one comes (false after 5 s).
    static bool reply(int fd, int32_t& type, int32_t& body)
    {
        uint8_t m[12];
        size_t have = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (have < 12 && std::chrono::steady_clock::now() < until) {
            process_ipc();
            // Waiting in recv would keep process_ipc from running, and the reply would never be
            // made. Asking for only the missing bytes leaves a following reply in the socket for
            // the next call.
            ssize_t n = recv(fd, m + have, 12 - have, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n > 0) have += static_cast<size_t>(n);
            else poll(nullptr, 0, 5);
        }
        if (have < 12) return false;
        auto get = [&](int at) {
            // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more
            // moved up by 24 would not fit an int. FF FF FF FF comes out as -1.
            return static_cast<int32_t>((uint32_t{m[at]} << 24) | (uint32_t{m[at + 1]} << 16) | (uint32_t{m[at + 2]} << 8) | m[at + 3]);
        };
        // Replies carry no text, so their length word must be zero.
        EXPECT_EQ(get(0), 0);
        type = get(4);
        body = get(8);
        return true;
    }
    // Joins the waiting pastes front to back and leaves them queued. A second call returns the
    // same text again unless the test clears the list.
    static std::string pasted()
    {
        std::string s;
        for (const paste_buf& b : control_socket.pastes) s += b.text.substr(b.p);
        return s;
    }
    // Descriptors that TearDown closes. A test that closes one itself must put -1 in its place, or
    // a number since reused for something else would be closed.
    std::vector<int> clients;
};

// A body of -1 asks for a state, while 0 or 1 sets it. The state is read before and after each
// query to show that asking left it alone.
TEST_F(ControlSocket, QueriesAnswerWithoutChangingAnything)
{
    int fd = client();
    struct Case {
        int32_t type;
        std::function<int()> state;
    };
    host_window.char_mode = 1;
    const int hog = toggle_hog(-1);
    const int rom = allow_rom_break(-1);
    const Case cases[] = {{3, [] { return allow_rom_break(-1); }}, {6, [] { return toggle_hog(-1); }}, {7, [] { return host_window.char_mode; }}};
    for (const Case& c : cases) {
        const int before = c.state();
        put(fd, header(0, c.type, -1));
        int32_t type = 0, body = 99;
        ASSERT_TRUE(reply(fd, type, body)) << c.type;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(body, before) << c.type;
        EXPECT_EQ(c.state(), before) << c.type;
    }
    EXPECT_EQ(toggle_hog(-1), hog);
    EXPECT_EQ(allow_rom_break(-1), rom);
    // Setting answers with the new state.
    put(fd, header(0, 7, 0));
    int32_t type = 0, body = 99;
    ASSERT_TRUE(reply(fd, type, body));
    EXPECT_EQ(body, 0);
    EXPECT_EQ(host_window.char_mode, 0);
    put(fd, header(0, 6, 1));
    ASSERT_TRUE(reply(fd, type, body));
    EXPECT_EQ(body, 1);
    // The reply only repeats the switch; the idle pass count shows that it took effect: 20000 when
    // on, 5 when off.
    EXPECT_EQ(ticks.idle_passes, 20000);
    put(fd, header(0, 6, 0));
    ASSERT_TRUE(reply(fd, type, body));
    EXPECT_EQ(body, 0);
    EXPECT_EQ(ticks.idle_passes, 5);
}

TEST_F(ControlSocket, LongPasteArrivesWholeAndInOrderAcrossPolls)
{
    int fd = client();
    // 100 KB of text that holds, among others, what would read as a stop and a fork header.
    std::string text;
    // If the server lost its place in the text, it would obey one of these embedded headers. The
    // check of host_process.quit below would catch the stop.
    for (int i = 0; text.size() < 100 * 1024; ++i) {
        text += "10 PRINT " + std::to_string(i) + "\n";
        if (i % 500 == 0) text += header(0, 1, 0) + header(0, 2, 0);
    }
    // The loop ends a little past the goal, so the text is cut to exactly 102400 bytes. With its
    // header the message is 102412 bytes, which makes 15 pieces of at most 7000.
    text.resize(100 * 1024);
    std::string msg = header(static_cast<uint32_t>(text.size()), 5, 0) + text;
    // In pieces of 7000 bytes, with a poll after each: the socket never holds it all.
    int polls = 0;
    for (size_t at = 0; at < msg.size(); at += 7000) {
        put(fd, msg.substr(at, 7000));
        process_ipc();
        ++polls;
    }
    put(fd, header(0, 7, -1));  // a header right after the text is read as one
    int32_t type = 0, body = 0;
    ASSERT_TRUE(reply(fd, type, body));
    EXPECT_EQ(type, 7);
    EXPECT_GT(polls, 10);
    EXPECT_EQ(host_process.quit, 0);
    EXPECT_EQ(pasted(), text);
}

TEST_F(ControlSocket, SixteenIdleClientsDoNotKeepTheSeventeenthOut)
{
    // client() polls after each connect, so all sixteen have had their chance to be accepted
    // before the next one arrives.
    for (int i = 0; i < 16; ++i) client();  // connected, and silent
    int last = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control_socket.path);
    // Success here proves little, as the system queues the connection by itself. Only the reply
    // further down shows that the server took it.
    ASSERT_EQ(connect(last, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    clients.push_back(last);
    put(last, header(0, kIpcKeyMode, -1));
    const auto start = std::chrono::steady_clock::now();
    int32_t type = 0, body = 0;
    ASSERT_TRUE(reply(last, type, body)) << "no answer for the seventeenth client";
    EXPECT_EQ(type, kIpcKeyMode);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ControlSocket, PasteWaitsInTheSocketWhileTheKeyQueueIsFull)
{
    int fd = client();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // Four messages of the largest paste: far more than zk keeps waiting for the keyboard.
    std::string text;
    for (int i = 0; text.size() < 4 * kIpcMaxText; ++i) text += "PRINT " + std::to_string(i) + "\n";
    text.resize(4 * kIpcMaxText);
    std::string stream;
    for (size_t at = 0; at < text.size(); at += kIpcMaxText) stream += header(kIpcMaxText, kIpcPaste, 0) + text.substr(at, kIpcMaxText);
    std::string typed;
    size_t sent = 0, most = 0;
    // The round limit ends the test if the text stops moving. Otherwise the loop runs until every
    // byte has been typed.
    for (int round = 0; round < 100000 && typed.size() < text.size(); ++round) {
        if (sent < stream.size()) {
            // The socket does not block, so a full buffer gives -1 and the same bytes are offered
            // again next round, after process_ipc has had a chance to make room.
            ssize_t n = send(fd, stream.data() + sent, std::min<size_t>(stream.size() - sent, 65536), MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        process_ipc();
        // Measured after each poll and before the list is emptied, so the peak is not missed.
        most = std::max(most, pasted().size());
        // Every so often the QL types what is waiting, as its keyboard queue takes it.
        if (round % 8 == 7) {
            typed += pasted();
            control_socket.pastes.clear();
        }
    }
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the whole texts.
    EXPECT_TRUE(typed == text) << typed.size() << " of " << text.size() << " bytes typed";
    // However much the client has sent, the waiting text may pass one largest message by at most
    // 65536 bytes. The rest has to stay in the socket.
    EXPECT_LE(most, kIpcMaxText + 65536) << "text waiting for the keyboard";
}

TEST_F(ControlSocket, AScreenshotPathWithAZeroByteIsRefused)
{
    int fd = client();
    const ScratchDir scratch("zk-shot");
    const fs::path dir = scratch.path();
    const std::string shown = (dir / "a.png").string();
    // The zero byte is added as a counted string, because a literal would end there. The length
    // sent includes it. Code that treated the name as a C string would write to the part before
    // it, which is why that file must not exist afterwards.
    const std::string name = shown + std::string(1, '\0') + "b.png";
    testing::internal::CaptureStderr();
    put(fd, header(static_cast<uint32_t>(name.size()), kIpcScreenshot, 0) + name);
    int32_t type = 0, body = 0;
    // The result is kept and asserted only after the capture has ended, since a failing ASSERT
    // returns at once and would leave the capture running.
    bool got = reply(fd, type, body);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    EXPECT_EQ(type, kIpcScreenshot);
    EXPECT_EQ(body, -1);
    EXPECT_FALSE(fs::exists(shown));
}

TEST_F(ControlSocket, PartialHeaderWaitsForTheRest)
{
    int fd = client();
    std::string h = header(0, 7, -1);
    // Six bytes are the length and half of the type, so the request cannot be understood yet.
    put(fd, h.substr(0, 6));
    for (int i = 0; i < 5; ++i) process_ipc();
    char c;
    // A result of -1 means open but silent; 0 would mean that the server had dropped the
    // connection.
    EXPECT_EQ(recv(fd, &c, 1, MSG_DONTWAIT), -1);  // no reply to half a request
    put(fd, h.substr(6));
    int32_t type = 0, body = 0;
    ASSERT_TRUE(reply(fd, type, body));
    EXPECT_EQ(type, 7);
}

TEST_F(ControlSocket, UnknownTypeIsReportedAndSkipped)
{
    int fd = client();
    testing::internal::CaptureStdout();
    put(fd, header(0, 9, 0) + header(0, 4, 0) + header(0, 7, -1));
    int32_t type = 0, body = 0;
    bool got = reply(fd, type, body);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got);
    EXPECT_EQ(type, 7);
    // Two messages come before the query, yet there is exactly one report, and the first reply is
    // the query's. Neither of the two is answered.
    EXPECT_EQ(out, "unknown message\n");
}

TEST_F(ControlSocket, StopEndsTheRunAndTheClientIsToldAtCleanup)
{
    int fd = client();
    testing::internal::CaptureStdout();
    put(fd, header(0, 1, 0));
    for (int i = 0; i < 50 && !host_process.quit; ++i) process_ipc();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(host_process.quit, 1);
    EXPECT_EQ(out, "exiting\n");
    // The answer to a stop is sent from here, so the client can read it only after this call.
    cleanup_ipc();
    int32_t type = 0, body = 0;
    uint8_t m[12];
    ASSERT_EQ(recv(fd, m, 12, MSG_WAITALL), 12);
    // The lowest byte of the type and of the body, which is enough for the small values expected.
    type = m[7];
    body = m[11];
    EXPECT_EQ(type, 1);
    EXPECT_EQ(body, 0);
    EXPECT_EQ(access(control_socket.path[0] ? control_socket.path : "/nonexistent", F_OK), -1);
    ASSERT_EQ(init_ipc(), 0);  // for TearDown
}

TEST_F(ControlSocket, PeersThatCloseAreDropped)
{
    const int before = open_fds();
    for (int round = 0; round < 20; ++round) {
        int fd = client();
        put(fd, header(0, 4, 0));
        close(fd);
        clients.back() = -1;
        // Two polls leave room for the message to be read in one and the end of the connection to
        // be seen in the next.
        process_ipc();
        process_ipc();
    }
    // A server side left open in each round would show as 20 extra descriptors.
    EXPECT_EQ(open_fds(), before);
}

TEST_F(ControlSocket, OversizedTextDropsTheConnection)
{
    int fd = client();
    testing::internal::CaptureStdout();
    // The length is one over the limit, and a stop follows directly. A server that skipped the bad
    // header and read on would obey the stop and set quit.
    put(fd, header(kIpcMaxText + 1, 5, 0) + header(0, 1, 0));
    char c;
    ssize_t n = -1;
    for (int i = 0; i < 500 && n != 0; ++i) {
        process_ipc();
        n = recv(fd, &c, 1, MSG_DONTWAIT);
        if (n != 0) poll(nullptr, 0, 2);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 0);  // closed by the emulator
    EXPECT_NE(out.find("IPC message problem"), std::string::npos) << out;
    EXPECT_EQ(host_process.quit, 0);
    EXPECT_TRUE(control_socket.pastes.empty());
}

TEST_F(ControlSocket, ScreenshotIsWrittenWhereTheClientSays)
{
    int fd = client();
    const ScratchDir scratch("zk-shot");
    const fs::path dir = scratch.path();
    std::string name = (dir / "s.png").string();
    put(fd, header(static_cast<uint32_t>(name.size()), kIpcScreenshot, 0) + name);
    int32_t type = 0, body = -5;
    ASSERT_TRUE(reply(fd, type, body));
    EXPECT_EQ(type, kIpcScreenshot);
    EXPECT_EQ(body, 0);
    EXPECT_TRUE(fs::exists(name));
    // The directory "no" does not exist, so the file cannot be created. The failure is answered
    // with -1 on the same connection, which stays in use.
    std::string bad = (dir / "no" / "s.png").string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    put(fd, header(static_cast<uint32_t>(bad.size()), kIpcScreenshot, 0) + bad);
    bool got = reply(fd, type, body);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    EXPECT_EQ(body, -1);
}

// A socket file of this process id, left by an emulator that died, is taken over.
TEST(ControlSocketStart, StaleSocketFileDoesNotStopBind)
{
    // Started once only to learn the path this process uses, then cleaned up so that the path is
    // free for the leftover.
    ASSERT_EQ(init_ipc(), 0);
    std::string path = control_socket.path;
    cleanup_ipc();
    int old = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(old, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(old);  // the file stays, nobody listens
    ASSERT_TRUE(fs::exists(path));
    // bind fails on a path that already exists, so this succeeds only if the old file is removed
    // first. The next check shows that the same path is used again.
    EXPECT_EQ(init_ipc(), 0);
    EXPECT_EQ(path, control_socket.path);
    cleanup_ipc();
    EXPECT_FALSE(fs::exists(path));
}

// The socket directory of another user: the test plants things at its name as root and
// runs init_ipc in a child process under that user's id.
class SocketDirectory : public ::testing::Test {
protected:
    ScratchDir target_dir{"zk-sockdir-target"};
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        // Ids run from 42000 to 61999; process 31234 gets 53234. Test processes running side by
        // side thus normally work on different directories.
        uid = 42000 + static_cast<uid_t>(getpid() % 20000);
        dir = "/tmp/zk-sockdir-" + std::to_string(uid);
        fs::remove_all(dir);
        target = target_dir.path();
    }
    void TearDown() override
    {
        // The name is still empty when SetUp skipped the test, and then there is nothing to
        // remove.
        if (!dir.empty()) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    // init_ipc's result in a child of that user, and what it printed.
    int run_as_user(std::string& out)
    {
        int p[2];
        if (pipe(p)) return -99;
        // Output still buffered at the fork would be copied into the child and printed a second
        // time, into the pipe.
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            close(p[0]);
            // The user id goes last, because without root's rights the groups could no longer be
            // changed. Exit code 99 keeps a failure here apart from a refusal by init_ipc, which
            // gives 1.
            if (setgroups(0, nullptr) || setgid(uid) || setuid(uid)) _exit(99);
            int r = init_ipc();
            // _exit does not flush stdio, so the message would be lost without this.
            std::fflush(stdout);
            if (r == 0) cleanup_ipc();
            _exit(r == 0 ? 0 : 1);
        }
        // The read loop ends only when no writer is left, and the parent's own copy of the write
        // end would count as one. Reading before waitpid also keeps a child with much output from
        // blocking on a full pipe.
        close(p[1]);
        char buf[512];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        close(p[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    uid_t uid = 0;
    std::string dir;
    fs::path target;
};

TEST_F(SocketDirectory, MadePrivateWhenAbsent)
{
    std::string out;
    EXPECT_EQ(run_as_user(out), 0) << out;
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SocketDirectory, OwnDirectoryOpenToOthersIsClosed)
{
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
    // mkdir's mode is reduced by the umask, so the open mode is set explicitly.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    std::string out;
    EXPECT_EQ(run_as_user(out), 0) << out;
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SocketDirectory, PlantedOrFakedDirectoriesAreRefused)
{
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* message;
    };
    const Case cases[] = {
        {"directory of another user", [&] { ASSERT_EQ(mkdir(dir.c_str(), 0777), 0); chmod(dir.c_str(), 0777); },
         "belongs to another user"},
        {"symbolic link to the user's own directory",
         [&] {
             // The target has the right owner and mode, so the link itself is the only reason to
             // refuse. A check that followed links would accept it.
             ASSERT_EQ(chown(target.c_str(), uid, uid), 0);
             ASSERT_EQ(chmod(target.c_str(), 0700), 0);
             ASSERT_EQ(symlink(target.c_str(), dir.c_str()), 0);
         },
         "exists and is not dir"},
        {"plain file", [&] { close(open(dir.c_str(), O_CREAT | O_WRONLY, 0644)); }, "exists and is not dir"},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Clears what the previous case made. For the link this removes the link and not its
        // target, and on the first pass there is nothing to remove.
        fs::remove(dir, ec);
        c.plant();
        std::string out;
        EXPECT_EQ(run_as_user(out), 1) << c.what << ": " << out;
        EXPECT_NE(out.find("xipc.c: can't init IPC: " + dir), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        // Nothing was made in what was planted.
        EXPECT_TRUE(fs::is_empty(target)) << c.what;
    }
}

}  // namespace
