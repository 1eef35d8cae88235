// The screen's and input's pieces on the machine: the console and screen patches, the
// scheduler hook, X events on every tick, the control socket, the window at exit and in a
// forked copy.
#pragma once

void x11_register();
