// The control socket through which other local programs steer a running emulator, and the
// queue of text waiting to be typed into the QL.
//
// Every message starts with three 32-bit big-endian words: the length of the text that
// follows (a paste or a file name) or 0, the type, and an argument or result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Message types.
enum IpcType : int32_t {
    kIpcStop = 1,
    kIpcFork = 2,
    kIpcRomWrite = 3,
    kIpcNothing = 4,
    kIpcPaste = 5,
    kIpcCpuHog = 6,
    kIpcKeyMode = 7,
    kIpcRedraw = 8,
    kIpcScreenshot = 10,
};

constexpr size_t kIpcHeader = 12;
constexpr uint32_t kIpcMaxText = 1u << 20;  // the longest paste or file name taken

// One block of text waiting for the QL's keyboard queue.
struct paste_buf {
    std::string text;
    size_t p = 0;  // next character to deliver
};

struct ControlSocket {
    std::deque<paste_buf> pastes;  // text waiting to be typed, oldest first
    char path[108] = {};           // the socket's file (as long as a Unix socket address holds), empty when there is none
};

// The one control socket. A global because the run loop serves it and the scheduler hook
// types its pasted text, neither of which is handed it.
extern ControlSocket control_socket;

// Creates the socket; 0, or -1 when there is none (the emulator runs on without it).
int init_ipc();
// About twice a second: takes new connections and serves every connection's messages.
void process_ipc();
// Serves what has arrived on one connection; false when the connection is to be dropped.
bool check_connection(int fd);
// Queues text for the QL keyboard.
void insert_keyQ(size_t len, const char* text);
// Forks the emulator for a client; the fork's pid, 0 in the child, 0 after a failure.
int process_fork();
// At shutdown: tells the clients, closes everything and removes the socket file.
void cleanup_ipc();
// In a forked copy: leaves the parent's socket and connections to the parent and makes its own.
void ipc_after_fork();
