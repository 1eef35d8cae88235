// Which engine executes the 68000's instructions: the interpreter, always there, or the
// translator of blocks to host code, built only on x86-64 hosts. The run loop asks before every
// chunk; the interpreter stays the engine for whatever the translator leaves to it.
#pragma once

enum class Engine { interp, translate };

// The engine the main loop runs with; the interpreter until something chooses otherwise.
extern Engine cpu_engine;

// Whether this build has the translator.
bool translator_built();

// Chooses the engine; false, and the interpreter kept, when the translator was asked for and
// this build has none.
bool select_engine(Engine e);
