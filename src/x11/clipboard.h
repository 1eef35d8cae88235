// Pasting X selections into the QL's keyboard queue. The owner of a selection sends its text
// to the window later, as a SelectionNotify event; the text then joins the queue of pasted
// text that the scheduler hook types into the QL as fast as its keyboard queue takes it.
#pragma once

#include <X11/Xlib.h>

#include <string>

// The window whose property receives the text.
void clipboard_init(Display* d, Window w);
// Asks for the CLIPBOARD selection; `when` is the time of the key or button event.
void paste_clipboard(Time when);
// Asks for the PRIMARY selection (the text last selected), or for CLIPBOARD when no client
// holds PRIMARY.
void paste_primary(Time when);
// The owner's answer.
void clipboard_event(const XSelectionEvent& ev);
// Selection text to QL characters: UTF-8 (or ISO 8859-1 when utf8 is false) to the QL set,
// line ends (LF, CR LF or CR) to the QL's ENTER.
std::string selection_to_ql(const std::string& text, bool utf8);
