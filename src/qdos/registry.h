// What the layers above the machine hang on to it.
//
// The machine runs the 68000, the timer and the ROM patches, but the work that fills the
// QL with host services lives in the layers above: the file systems, the screen and input,
// the host devices. Each of them registers its pieces here once at start-up (its one
// registration function does it), and the machine calls them at the right moments: a host
// routine when its private opcode is executed, tick work on every 20 ms tick or on every
// 27th, ROM initialisation work when the patched ROM reaches its scan for extension ROMs,
// fork work in the child of a forked copy, exit work when the emulator ends.
#pragma once

#include <cstdint>

namespace zk {

using Task = void (*)();

// Which system ROMs a host routine belongs to.
enum class RomFamily { Any, Qdos, Minerva };

// Attaches a routine to a private opcode once the instruction table is built; routines of
// another ROM family than the loaded one are left out. A later registration of the same
// opcode replaces an earlier one.
void add_host_routine(uint16_t opcode, Task routine, RomFamily family = RomFamily::Any);
// Work on every tick (before the frame interrupt is raised).
void add_tick_task(Task task);
// Work on every 27th tick.
void add_housekeeping_task(Task task);
// The steps of the ROM initialisation, in the order they are taken: the directory devices,
// the host drivers, the console and screen patches, the scheduler hook, the SuperBASIC
// keywords. Within a step, tasks run in the order registered.
enum class RomInitStep { FileDrivers, HostDrivers, Screen, Scheduler, Keywords };
void add_rom_init_task(RomInitStep step, Task task);
// Work in the parent just before a forked copy is made, and in the child just after, each in
// the order registered.
void add_before_fork_task(Task task);
void add_fork_task(Task task);
// Work when the emulator ends, in the reverse order of registration.
void add_exit_task(Task task);

// The machine's side: puts the registered routines into the instruction table.
void install_host_routines(bool minerva);
void run_tick_tasks();
void run_housekeeping_tasks();
void run_rom_init_tasks();
void run_before_fork_tasks();
void run_fork_tasks();
void run_exit_tasks();

// Forgets every registration (tests).
void reset_registry();

}  // namespace zk
