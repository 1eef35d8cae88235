// Settings from the command line and the configuration file.
//
// Everything the user can set ends up here: in the record settings, filled from the built-in
// defaults, then the configuration file (KAVO_CFG, ~/.config/zk/kavorc or ~/.kavorc), then
// the command line, before the machine is built. The DEVICE lines of the file go into the
// directory-device table. A bad option ends the run with status 1; a bad line of the file is
// left out with a message.
#pragma once

#include <cstdio>
#include <string>

#include "host/log.h"  // verbose

struct EMUDEV_t;  // one directory device (MDV, FLP, WIN, RAM, ...) with its eight drives

// A singly linked list of configuration items, in file order; nodes live for the run.
struct ZKLIST {
    ZKLIST* next;
    void* udata;
};

// One extension ROM of a ROMIM line or of -e: loaded at start-up from the ROM directory, or
// from the path itself when the name holds a "/".
struct ROMITEM {
    char* romname;
    long romaddr;
};

struct Settings {
    EMUDEV_t* qdev;      // where DEVICE lines go: the drive table
    ZKLIST* romlist;     // ROMIM extension ROMs, in file order
    long ramtop;         // RAM size in kilobytes
    std::string romdir;    // directory of the ROM images
    short color;         // 1 colour display, 0 greyscale
    std::string sysrom;     // file name of the system ROM
    std::string ser1;       // host devices of the serial ports 1 to 4
    std::string ser2;
    std::string ser3;
    std::string ser4;
    std::string prtcmd;     // printer command
    short cpu_hog;       // 1: never give the host CPU back when QDOS is idle
    short fastStartup;   // 1: skip the ROM's RAM test
    short fwhite;        // colour choice for white
    short xkey_on;       // keyboard mapping switch
    short do_grab;       // keyboard grab
    short strict_lock;   // strict locking of disk images
    short no_patch;      // 1: do not patch the ROM
    short pref_vid;      // preferred X visual id, -1 none
    short pref_depth;    // preferred X visual depth, -1 none
    std::string pref_class; // preferred X visual class name
    std::string size_x;    // screen sizes chosen by the program name (zkx, zkxx, zkxxx)
    std::string size_xx;
    std::string size_xxx;
    std::string xkey_switch;  // key names of the keyboard mapping
    std::string xkey_alt;
    std::string sound_dev; // SOUND_DEVICE: where samples go; empty: "/dev/dsp", else ALSA
    bool sysrom_option;    // sysrom came from -o: it wins over QL_ROM
    // SPEED and -S: 0 unlimited, otherwise the QL's own speed times this (0.1 to 1000); the
    // run loop's pacing follows it.
    double speed = 0;

    // Set by the command line only.
    int script = 0;        // headless: the QL console on standard input and output
    int zoom = 2;          // window scale 1 to 4
    int start_iconic = 0;  // start the window iconified
    const char* parent_window = nullptr;  // -W: hexadecimal id of a window to live in, or null
    // The boot command of -b and -s, followed by a newline; boot_kind is 2 when there is one.
    std::string boot_command{};
    int boot_kind = 0;
    // The command line, kept for the SuperBASIC functions that hand it to QL programs.
    int argc = 0;
    char** argv = nullptr;
    int first_argument = 0;  // index in argv of the first argument left after the options
    int script_chars = 0;    // the script channel's character set: kScriptCharsAuto, ... (below)
};

// The script channel's character set: the host's (UTF-8 under a UTF-8 locale, otherwise
// ISO 8859-1), one of those two, or the QL's own bytes unchanged.
enum { kScriptCharsAuto, kScriptCharsRaw, kScriptCharsLatin1, kScriptCharsUtf8 };
// "auto", "raw", "iso-8859-1" (or "latin1") or "utf-8" into settings.script_chars; false
// (and nothing changed) for anything else.
bool parse_script_chars(const char* text);

// The settings in force. A global because every layer reads them, from start-up to the
// drivers' opens, and nothing that reads them is handed a machine.
extern Settings settings;
// The built-in settings, as settings holds them before the file and the command line are read.
Settings default_settings();

// Command line and configuration file, called first by main.
void SetParams(int argc, char** argv);
// Prints the help text and exits with the status given (0 when help was asked for).
[[noreturn]] void usage(char** argv, int status = 0);

// The QL's own screen: 512 x 256 pixels.
constexpr int kQLWidth = 512;
constexpr int kQLHeight = 256;
// "NxM": sets qlscreen.xres and yres (at least 512 x 256); anything else leaves 512 x 256
// and returns false.
bool parse_screen(const char* geometry);

namespace zk {

// A speed factor as the pacing can hold it: 0 (unlimited) for anything not above 0,
// otherwise f brought into 0.1 to 1000.
double speed_in_range(double f);
// Reads a SPEED setting into settings.speed: "0", "max" or "unlimited" for no limit, "ql" for
// the original machine, or a factor such as "2" or "0.5" (optionally written "2x"). Returns
// false (and changes nothing) for anything else.
bool parse_ql_speed(const char* text);

}  // namespace zk
