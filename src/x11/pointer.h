// Pointer Environment integration and the QDOS scheduler hook.
#pragma once

#include <cstdint>

extern int HasPTR;             // the Pointer Environment is running in the QL
extern int quickMouseUpdate;   // refresh the screen when the QL pointer moved
extern int lastx, lasty, llastx, llasty;  // QL pointer positions: the last, the one before
extern uint32_t iscrdrv;       // driver of channel 0 as last seen
extern uint32_t ptrscrdrv;     // the Pointer Environment's screen driver block, 0 until found
extern int ign_x, ign_y;       // window position of the last warp, -1 when none is pending
extern int lastactive, pendreset;
extern int MButtonUndetected, MButtonPendRelease, relbnr;

// Links a scheduler task whose routine at 0x14030 is the hook instruction 0xAAA9.
void SchedInit();
// Handler of 0xAAA9: one pass of the QDOS scheduler.
void SchedulerCmd();
// Once per scheduler pass: pointer detection and tracking, pasted text.
void MouseTask();
// Types waiting pasted text into the QDOS keyboard queue while it has room.
void paste_into_keyq();
// The Pointer Environment's pointer is active.
int ptractive();
// From the X event loop: window coordinates; X button numbers 1 left, 2 middle, 3 right.
void QLMovePointer(int x, int y);
void QLButton(int button, int press);
// The QL pointer position (QL pixels), kept between 1 and the screen's last pixel.
void setMouseXY(int x, int y);
int getMouseX();
int getMouseY();
// The middle button: the Pointer Environment's hot-key sequence into the keyboard queue.
void do_hotactn();
