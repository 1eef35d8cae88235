// The main loop's fast path when the translator is the engine.
#pragma once

// Runs what is left of the budget (cpu.budget), as the interpreter's fast path does: translated
// blocks where they fit the budget whole, and the interpreter one instruction at a time
// everywhere else (trace mode, code the translator leaves to it, the end of a budget).
void run_translated();
