// Pointer Environment integration and the QDOS scheduler hook.
#pragma once

extern int HasPTR;             // the Pointer Environment is running in the QL
extern int quickMouseUpdate;   // refresh the screen when the QL pointer moved

// Links a scheduler task whose routine at 0x14030 is the hook instruction 0xAAA9.
void SchedInit();
// Handler of 0xAAA9: one pass of the QDOS scheduler.
void SchedulerCmd();
// Once per scheduler pass: pointer detection and tracking, pasted text.
void MouseTask();
void paste_into_keyq();
int ptractive();
