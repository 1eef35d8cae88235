// The RAM device: drives that are host directories made at start-up for this run alone, and
// wiped at its end.
#pragma once

// Creates the drive directories of the device named exactly `name`.
void InitRAMDev(const char* name);
// Wipes the host directories of the device named `name` that are marked clean (at exit).
void CleanRAMDev(const char* name);
