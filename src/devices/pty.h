// The PTY device: a host program on a pseudo-terminal, its terminal a QL channel.
//
// PTYjt_command: job control I (the program's end leaves the channel alone) or K (the
// program is interrupted when the channel closes), translation R, Z, C or T, and the command
// line, run without a shell ("PTY" alone runs /bin/sh). What the QL writes is typed into the
// program; what it prints is read from the channel. Reading, writing and the pending test are
// the serial device's, on the master side; once the program (and whatever it left holding
// the terminal) has ended and its output is read, the channel is at its end of file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/serial.h"

enum PtyJobControl : int {
    kJobWatch = 0,     // the program's end is noticed: reads then end
    kJobIgnore = 1,    // I: the program's end is not noticed
    kJobInterrupt = 2, // K: SIGINT to the program when the channel closes
};

// One open PTY channel.
struct _FakeRec {
    std::string command;                    // the program, looked up on the PATH
    std::vector<std::string> command_args;  // its arguments, argument 0 first
    std::string term_type = "vt100";
    uint8_t utmp_inhibit = 0;
    uint8_t login_shell = 0;
    std::string tname;                      // the slave side's name
    pid_t pid = -1;
    uid_t uid = 0;
    gid_t gid = 0;
    int master = -1;                        // the channel's descriptor (sd->fd)
    int slave = -1;                         // held only until the program has it
    SERDEV* sd = nullptr;
    _FakeRec* next = nullptr;
    int job_control = kJobWatch;
};

struct PtyChannels {
    FakeTerm list = nullptr;  // the open PTY channels, newest first
    open_arg name[3] = {};    // the name decoded by the "PTY" pattern
};

// The pseudo-terminal channels. A global because the reaper's callback, called with only a
// process id, finds its channel here.
extern PtyChannels pty_channels;

int pty_init(int drv, uint32_t linkage);
int pty_test(int drv, uint32_t name);
int pty_open(int drv, void** priv);
void pty_close(int drv, void* priv);
// The reaper's callback when a program started here has ended.
void pty_cleanup(pid_t pid, unsigned long id, int status);

// A pseudo-terminal with the command running on it, or nullptr with a QDOS error in *err.
FakeTerm fake_tty_open(const char* command, int* err);
// Closes both sides.
void fake_tty_close(FakeTerm w);
// Starts the program; 0, or a QDOS error (the program could not be run).
int process_init(FakeTerm w);
inline int fake_process_create(FakeTerm w) { return process_init(w); }

// In a forked copy of the emulator: the programs are the original's, not the copy's to end
// or interrupt.
void pty_forget_programs();
// When the emulator ends: hangs up every terminal and ends the programs still running, so
// that none outlives the emulator.
void pty_exit();
