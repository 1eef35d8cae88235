// The configuration file: the one named by KAVO_CFG, ~/.config/zk/kavorc or ~/.kavorc, one
// KEY = value setting a line; and the settings in force written back as such a file.
#pragma once

#include <cstdio>
#include <string>

struct ZKLIST;  // a list of the configuration

// Reads the configuration file into settings: the file named by KAVO_CFG, else
// $XDG_CONFIG_HOME/zk/kavorc (~/.config/zk/kavorc), else ~/.kavorc. A line that cannot be
// used is left out with a message naming the file and line.
void ZKParams();
// SPEED and -S: ql, a multiple of the QL's speed from 0.1 to 1000, or max; false (and
// nothing changed) for anything else.
bool speed_setting(const char* text);
inline constexpr const char* kSpeedValues = "give ql, a multiple from 0.1 to 1000 such as 2, or max";
// ENGINE and --engine: interp or translate; false for anything else. A host without the
// translator takes translate with a message and keeps the interpreter.
bool engine_setting(const char* text);
inline constexpr const char* kEngineValues = "give interp or translate";
// Writes the settings in force as a configuration file that reads back to the same.
void dump_config(FILE* out);
// fopen with "~" expanded from $HOME, and a second try in the home directory.
FILE* lopen(const char* name, const char* mode);

// Appends a node to the list when the item parser accepts the value (returns 1, else 0).
int ParseList(ZKLIST** list, void* (*item)(const char* value), const char* value);
// name,address of an extension ROM; null when malformed.
void* ParseROM(const char* value);
// A name with "~" at its start, the home directory put in its place.
std::string expand_tilde(const char* name);
