// Pointer Environment integration and the QDOS scheduler hook.
#pragma once

#include <cstdint>

// The QL pointer as the Pointer Environment and the window's pointer share it.
struct QlPointer {
    int has_ptr = 0;              // the Pointer Environment is running in the QL
    int last_x = 0, last_y = 0;   // last pointer position sent to or taken from the QL
    int prev_x = 0, prev_y = 0;   // the one before
    uint32_t console_driver = 0;  // driver of channel 0 as found at start-up
    uint32_t ptr_driver = 0;      // the Pointer Environment's screen driver block, 0 until found
    int ignore_x = -1, ignore_y = -1;  // window position of the last warp: its echo is ignored
    int went_inactive = 0;        // the QL pointer went inactive and the countdown runs
    int reset_countdown = 0;      // passes left before the host cursor shows again
    int button_countdown = 0;     // passes since a press of button 1 or 3, counting down from 5
    int release_pending = 0;      // a release held back, passes left
    int release_button = 0;       // the button of that release
};

// The one pointer. A global because the X event loop and the scheduler hook, reached from
// QDOS through a private opcode, both move it.
extern QlPointer ql_pointer;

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
