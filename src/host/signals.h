// Signals, the 20 ms timer, idling and the small host services around them.
//
// The signal handlers only set flags; the real work of a timer tick is done by the machine
// (hw/frame_tick.h) between instructions when the execution loop finds doPoll set, and a
// fatal signal runs the registered crash reports before the emulator ends.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

// The 50 Hz timer: what its signal handler counts, and what the ticks drive at chunk
// boundaries rather than in the handler.
struct Ticks {
    volatile sig_atomic_t sched_passes = 0;  // scheduler passes since the last tick (handler: 0)
    volatile sig_atomic_t serial = 0;        // counts the ticks (handler, wrapping)
    int idle_passes = 5;        // passes per tick before QDOS counts as idle: 5, or 20000 when hogging
    int refresh_countdown = 0;  // ticks left before the next screen refresh is requested
    int flush_screen = 0;       // the run loop should push the screen to the window
    int housekeeping = 0;       // tick counter of the slow housekeeping, 0 to 26
};

// The one timer's state. A global because the timer's signal handler writes it, and the run
// loop, the scheduler hook and the window's refresh read it between ticks.
extern Ticks ticks;

// A QL program called the operating system (trap #1, #2, #3, a key press): the machine is
// not idle, so one scheduler pass less counts against it.
inline void sched_activity()
{
    if (ticks.sched_passes > 0) ticks.sched_passes = ticks.sched_passes - 1;
}

void init_signals();
// Starts the 50 Hz interval timer.
void init_timers();

// Handlers (installed by init_signals; callable directly, they only set flags).
void ontsignal(int sig);
void signalTimer(int sig);
void oncc(int sig);
void on_fat_int(int sig);
void InitDialogErr(int sig);
void sigchld_handler(int sig);

// val < 0 asks; otherwise sets CPU_HOG and with it ticks.idle_passes. Returns the setting.
int toggle_hog(int val);
// flag < 0 asks; otherwise makes the ROM area below 0x18000 writable (1) or read-only (0).
int allow_rom_break(int flag);

// Host code that wrote [from, to) of emulated memory behind the bus reports it here, so that
// screen pages it touched are refreshed and translations of code it overwrote are dropped.
void ChangedMemory(uint32_t from, uint32_t to);

// Idle wait of the scheduler hook: sleeps until the next tick has cleared ticks.sched_passes (at once
// when the timer is not running, or the program is ending).
void wait_for_tick();
// Sleeps until the tick counter has moved on from `seen` (at once when the timer is not
// running, or the program is ending).
void wait_for_next_tick(sig_atomic_t seen);
// The processor is stopped with nothing due: sleeps until the next signal.
void wait_while_stopped();

// Starts the dialog program unless -W named a parent window; its pid, or 0.
pid_t InitDialog();
