// X key events to the QL keyboard: the matrix rows the QL reads with KEYROW and the entries
// of the IPC key queue, either as QL key codes with SHIFT, CTRL and ALT, or as characters.
#pragma once

#include <X11/Xlib.h>

#include "x11/window.h"

struct kstable {
    KeySym keysym;
    int code;   // QL key code (matrix position), -1 for none
    int qchar;  // QL character sent directly, 0 for none
};

extern const kstable keysymtable1[];  // special keys
extern const kstable keysymtable2[];  // character keys


void init_keymap();
// Reads again what depends on the keyboard mapping (the Alt modifier, keysyms per key), after
// the mapping changed.
void refresh_keymap();
// Follows the keys held down: true for a press of a key already down, which is the X
// server's auto-repeat. The QL's keyboard co-processor repeats a held key itself, so such a
// press is not passed on.
bool key_repeats(unsigned keycode, int press);
// The keyboard went to another window: every key counts as released, for the QL as well.
void release_all_keys();
void xql_key(XKeyEvent* event, int press);
// Code of a keysym from the tables (-1 if none); di = 1 when found among the special keys.
int keycode(KeySym ks, int* di, int* qchar);
int keycode_from_Xkeycode(int xkeycode, int* qchar);
void queueChar(int alt, int c);
int Xsim(int value);
