// What the layers above hang on the QDOS side of the machine.
//
// The machine runs the 68000, the timer and the ROM patches, but the work that fills the
// QL with host services lives in the layers above: the file systems, the screen and input,
// the host devices. Each of them registers its pieces once at start-up (its one registration
// function does it), and the machine calls them at the right moments. Here are the QDOS
// pieces: a host routine when its private opcode is executed, ROM initialisation work when
// the patched ROM reaches its scan for extension ROMs, a watch on every TRAP #3 and the answer
// to the baud-rate call. The work that knows nothing of the QL (tick, housekeeping, fork,
// exit, crash reports) has its lists in host/tasks.h, made by the same template, and the
// beeper's sinks are the beeper's own (hw/beeper.h). Nothing else in the machine holds a
// pointer into a layer above.
#pragma once

#include <cstdint>

#include "host/tasks.h"

namespace zk {

// Sets the speed of the serial lines; the result is a QDOS code (0, or bad parameter for a
// rate the lines cannot take).
using BaudRateHandler = int (*)(int rate);

// Which system ROMs a host routine belongs to.
enum class RomFamily { Any, Qdos, Minerva };

// Attaches a routine to a private opcode once the instruction table is built; routines of
// another ROM family than the loaded one are left out. A later registration of the same
// opcode replaces an earlier one.
void add_host_routine(uint16_t opcode, Task routine, RomFamily family = RomFamily::Any);
// The steps of the ROM initialisation, in the order they are taken: the directory devices,
// the host drivers, the console and screen patches, the scheduler hook, the SuperBASIC
// keywords. Within a step, tasks run in the order registered.
enum class RomInitStep { FileDrivers, HostDrivers, Screen, Scheduler, Keywords };
void add_rom_init_task(RomInitStep step, Task task);
// Looks at every TRAP #3 before it is taken (the screen layer watches for the Pointer
// Environment's first call).
void add_trap3_task(Task task);
// Answers the QDOS baud-rate call (trap #1, MT.BAUD): every handler is given the rate.
void add_baud_rate_handler(BaudRateHandler handler);

// The machine's side: puts the registered routines into the instruction table.
void install_host_routines(bool minerva);
void run_rom_init_tasks();
void run_trap3_tasks();
// The answer to MT.BAUD with this rate: the first error of a handler, else 0; "not
// implemented" while no handler is there.
int baud_rate_call(int rate);

// Forgets every registration, the generic work's too (tests).
void reset_registry();

}  // namespace zk
