// The control socket of zk running in a window on a private Xvfb server: a client pastes a
// SuperBASIC line that writes a file on a host drive, asks for a redraw and a screenshot,
// and stops zk; Print Screen in the window saves a screenshot too. The idle machine with the
// pointer task running gives the CPU back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/xvfb_server.h"
#include "e2e/zk_process.h"
#include "support/in_path.h"
#include "support/scratch_dir.h"
#include "support/socket_peers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A client of a control socket at `path`: its descriptor, which the test closes, or -1.
int connect_to(const std::string& path) { return peers::unix_connect(path).release(); }

class ControlWindow : public ::testing::Test {
protected:
    ScratchDir scratch{"zk-ctl"};
    void SetUp() override
    {
        REQUIRE_ROM("js_rom");
        if (!in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        dir = scratch.path();
        fs::create_directories(dir / "mdv");
        x = std::make_unique<Xvfb>(24, true, "1280x1024");
        ASSERT_FALSE(x->name().empty()) << "Xvfb did not start";
    }
    void TearDown() override
    {
        if (fd >= 0) close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        x.reset();
    }
    void start(const std::string& extra_cfg = "")
    {
        std::ofstream(dir / "kavorc") << "ROMDIR=" << rom_dir() << "/\nSYSROM=js_rom\nDEVICE=MDV1," << (dir / "mdv").string()
                                      << "/\n" << extra_cfg;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("DISPLAY", x->name().c_str(), 1);
            unsetenv("QL_ROM");
            setenv("HOME", dir.c_str(), 1);
            setenv("KAVO_CFG", (dir / "kavorc").c_str(), 1);
            if (chdir(dir.c_str()) != 0) _exit(126);
            int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<std::string> args = {"zk"};
            for (const std::string& o : test_engine_options()) args.push_back(o);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ZK_BINARY, argv.data());
            _exit(127);
        }
        char name[128];
        std::snprintf(name, sizeof name, "/tmp/zk-sockdir-%d/zk-%x", static_cast<int>(getuid()), static_cast<unsigned>(pid));
        sock = name;
        auto until = std::chrono::steady_clock::now() + test_time::scaled(20s);
        while (std::chrono::steady_clock::now() < until && fd < 0) {
            if (access(sock.c_str(), F_OK) == 0) fd = connect_to(sock);
            if (fd < 0) std::this_thread::sleep_for(50ms);
        }
        ASSERT_GE(fd, 0) << "no control socket at " << sock << "\n" << output();
    }
    std::string output() const
    {
        std::ifstream f(dir / "out");
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    void message(uint32_t len, int32_t type, int32_t body, const std::string& text = "")
    {
        std::string m(12, '\0');
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) m[at + i] = static_cast<char>(v >> (24 - 8 * i));
        };
        put(0, len);
        put(4, static_cast<uint32_t>(type));
        put(8, static_cast<uint32_t>(body));
        m += text;
        ASSERT_EQ(send(fd, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
    }
    void paste(const std::string& text) { message(static_cast<uint32_t>(text.size()), 5, 0, text); }
    // A reply of 12 bytes within the time; its type and body.
    bool reply(int32_t& type, int32_t& body, std::chrono::milliseconds limit = 10s)
    {
        uint8_t m[12];
        size_t have = 0;
        auto until = std::chrono::steady_clock::now() + test_time::scaled(limit);
        while (have < 12 && std::chrono::steady_clock::now() < until) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(fd, m + have, 12 - have, 0);
            if (n <= 0) return false;
            have += static_cast<size_t>(n);
        }
        if (have < 12) return false;
        type = static_cast<int32_t>((uint32_t{m[4]} << 24) | (uint32_t{m[5]} << 16) | (uint32_t{m[6]} << 8) | m[7]);
        body = static_cast<int32_t>((uint32_t{m[8]} << 24) | (uint32_t{m[9]} << 16) | (uint32_t{m[10]} << 8) | m[11]);
        return true;
    }
    static bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit)
    {
        auto until = std::chrono::steady_clock::now() + test_time::scaled(limit);
        while (std::chrono::steady_clock::now() < until) {
            if (cond()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return cond();
    }
    // F1 at the start-up choice, then a SuperBASIC line that writes a host file; pasted again
    // while the QL is still busy starting (text typed before SuperBASIC runs may be lost).
    void boot_and_write(const std::string& name)
    {
        paste("\xE8");
        fs::path f = dir / "mdv" / name;
        bool done = false;
        for (int attempt = 0; attempt < 8 && !done; ++attempt) {
            paste("OPEN_NEW #4,mdv1_" + name + ": PRINT #4,\"pasted \";6*7: CLOSE #4\n");
            done = wait_for([&] { return fs::exists(f) && fs::file_size(f) >= 10; }, 4s);
        }
        ASSERT_TRUE(done) << output();
        std::ifstream in(f);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "pasted 42");
    }
    int wait_exit(std::chrono::milliseconds limit)
    {
        auto until = std::chrono::steady_clock::now() + test_time::scaled(limit);
        while (std::chrono::steady_clock::now() < until) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    fs::path dir;
    std::unique_ptr<Xvfb> x;
    pid_t pid = -1;
    int fd = -1;
    std::string sock;
};

// The fixture's client stays connected and silent; fifteen more do the same.
TEST_F(ControlWindow, IdleClientsDoNotKeepTheNextOneOut)
{
    start();
    // Sixteen clients, each taken by zk (it has answered one question) and silent from then on.
    std::vector<int> idle;
    for (int i = 0; i < 15; ++i) idle.push_back(connect_to(sock));
    idle.push_back(fd);
    for (int s : idle) {
        fd = s;
        message(0, 7, -1);
    }
    for (int s : idle) {
        fd = s;
        int32_t type = 0, body = 0;
        ASSERT_TRUE(reply(type, body, 20s)) << output();
    }
    fd = connect_to(sock);  // the seventeenth, which asks something
    ASSERT_GE(fd, 0);
    const auto asked = std::chrono::steady_clock::now();
    message(0, 7, -1);
    int32_t type = 0, body = 0;
    ASSERT_TRUE(reply(type, body, 20s)) << output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("[ answer   ] the 17th client, 16 idle, answered after %.2f s\n", seconds);
    EXPECT_EQ(type, 7);
    EXPECT_LT(seconds, 5.0);
    close(fd);
    fd = idle.back();  // the fixture's own, closed at the end
    idle.pop_back();
    for (int s : idle)
        if (s >= 0) close(s);
}

TEST_F(ControlWindow, AFloodOfRedrawsDoesNotDelayTheNextAnswer)
{
    start();
    std::string flood;
    for (int i = 0; i < 5000; ++i) {
        std::string m(12, '\0');
        m[7] = 8;  // len 0, type 8, body 0
        flood += m;
    }
    const auto asked = std::chrono::steady_clock::now();
    size_t sent = 0;
    while (sent < flood.size()) {
        ssize_t n = send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
    message(0, 7, -1);
    int32_t type = 0, body = 0;
    ASSERT_TRUE(reply(type, body, 60s)) << output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("[ answer   ] after 5000 redraw messages, answered after %.2f s\n", seconds);
    EXPECT_EQ(type, 7);
    EXPECT_LT(seconds, 5.0);
}

TEST_F(ControlWindow, PastedLineRunsAndStopEndsZkInOrder)
{
    start();
    boot_and_write("pasted");
    // Redraw, then a query that is answered after it: both were served.
    message(0, 8, 0);
    int32_t type = 0, body = 0;
    message(0, 7, -1);
    ASSERT_TRUE(reply(type, body)) << output();
    EXPECT_EQ(type, 7);
    // A screenshot the client names.
    std::string shot = (dir / "shot.png").string();
    message(static_cast<uint32_t>(shot.size()), 10, 0, shot);
    ASSERT_TRUE(reply(type, body)) << output();
    EXPECT_EQ(type, 10);
    EXPECT_EQ(body, 0);
    std::ifstream png(shot, std::ios::binary);
    char sig[8] = {};
    png.read(sig, 8);
    EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    if (in_path("convert")) {
        // ImageMagick reads it back: 512 x 256 pixels.
        std::string cmd = "convert " + shot + " -format '%w %h' info: > " + (dir / "size").string() + " 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream s(dir / "size");
        std::string size;
        std::getline(s, size);
        EXPECT_EQ(size, "512 256");
    }
    message(0, 1, 0);
    EXPECT_EQ(wait_exit(20s), 0) << output();
    // The client hears that zk has gone: a stop notice, then the end.
    bool notice = reply(type, body, 2s);
    EXPECT_TRUE(notice);
    if (notice) {
        EXPECT_EQ(type, 1);
    }
    EXPECT_NE(output().find("exiting"), std::string::npos) << output();
    EXPECT_FALSE(fs::exists(sock));
}

TEST_F(ControlWindow, PrintScreenKeySavesAScreenshot)
{
    if (!in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    start();
    boot_and_write("k");
    std::string cmd = "DISPLAY=" + x->name() + " xdotool search --class zk windowfocus --sync key Print >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::path shot = dir / "zk-screen-1.png";
    EXPECT_TRUE(wait_for([&] { return fs::exists(shot) && fs::file_size(shot) > 100; }, 10s)) << output();
    EXPECT_NE(output().find("screenshot saved as zk-screen-1.png"), std::string::npos) << output();
    if (const char* keep = std::getenv("ZK_KEEP_SHOTS")) fs::copy_file(shot, fs::path(keep) / "print_key.png", fs::copy_options::overwrite_existing);
}

// Fork from the control socket: the client is told and let go by the parent; the copy
// listens on a socket of its own, and each copy stops on its own request.
TEST_F(ControlWindow, ForkedCopyListensOnItsOwnSocket)
{
    start();
    boot_and_write("f");
    message(0, 2, 0);
    int32_t type = 0, body = 0;
    ASSERT_TRUE(reply(type, body)) << output();
    EXPECT_EQ(type, 1);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // and then closed
    close(fd);
    fd = -1;
    // The copy's socket carries its own process id.
    const fs::path sockdir = fs::path(sock).parent_path();
    std::string child_sock;
    wait_for(
        [&] {
            for (const auto& e : fs::directory_iterator(sockdir)) {
                unsigned id = 0;
                if (std::sscanf(e.path().filename().c_str(), "zk-%x", &id) != 1 || static_cast<pid_t>(id) == pid) continue;
                std::ifstream st("/proc/" + std::to_string(id) + "/stat");
                std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
                size_t close_paren = text.rfind(')');
                int ppid = 0;
                if (close_paren != std::string::npos && std::sscanf(text.c_str() + close_paren + 2, "%*c %d", &ppid) == 1 && ppid == pid)
                    child_sock = e.path().string();
            }
            return !child_sock.empty();
        },
        15s);
    ASSERT_FALSE(child_sock.empty()) << output();
    // The file is there from the bind; the copy listens on it a moment later.
    wait_for([&] { return (fd = connect_to(child_sock)) >= 0; }, 15s);
    ASSERT_GE(fd, 0);
    message(0, 7, -1);
    ASSERT_TRUE(reply(type, body));
    EXPECT_EQ(type, 7);
    message(0, 1, 0);
    EXPECT_TRUE(wait_for([&] { return !fs::exists(child_sock); }, 20s)) << output();
    close(fd);
    // The parent goes on, on its own socket.
    fd = connect_to(sock);
    ASSERT_GE(fd, 0) << output();
    message(0, 7, -1);
    ASSERT_TRUE(reply(type, body)) << output();
    EXPECT_EQ(type, 7);
    message(0, 1, 0);
    EXPECT_EQ(wait_exit(20s), 0) << output();
    EXPECT_FALSE(fs::exists(sock));
}

// The optimised build only: a sanitizer build runs the same idle loop several times slower.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define ZK_IDLE_TEST 1
#endif
#else
#define ZK_IDLE_TEST 1
#endif
#endif

TEST_F(ControlWindow, IdleWindowWithThePointerTaskStaysUnderTwoPercent)
{
    start("CPU_HOG=0\n");
    boot_and_write("idle");
    std::this_thread::sleep_for(1s);
    // The time on a processor as the scheduler counts it, in nanoseconds: the clock-tick
    // figures of /proc/PID/stat charge a process that wakes with the tick a whole tick at a
    // time, and read about twice the true share. The least of three 4-second windows, each
    // against the time that really passed: idling is the steady state, and on a machine busy
    // with other work one window can catch the ticks that were held up in the one before.
    double share = 1.0;
    double a = proc_run_seconds(pid);
    auto ta = std::chrono::steady_clock::now();
    ASSERT_GE(a, 0);
    std::string windows;
    for (int w = 0; w < 3; ++w) {
        std::this_thread::sleep_for(4s);
        const double b = proc_run_seconds(pid);
        const auto tb = std::chrono::steady_clock::now();
        ASSERT_GE(b, 0);
        const double s = (b - a) / std::chrono::duration<double>(tb - ta).count();
        windows += " " + std::to_string(s * 100).substr(0, 4) + "%";
        share = std::min(share, s);
        a = b;
        ta = tb;
    }
    std::printf("idle window, CPU_HOG=0: %.2f%% of one core (windows:%s)\n", share * 100, windows.c_str());
    RecordProperty("idle_window_cpu_percent", std::to_string(share * 100));
#ifdef ZK_IDLE_TEST
    EXPECT_LT(share, 0.02);
#else
    EXPECT_LT(share, 0.5);
#endif
}

}  // namespace
