// The command line, and the rules by which the program's own name picks a ROM and a screen.
//
// Options are parsed first, then the configuration file is read, and then the options that
// override the file are applied, so that a command line always wins over ~/.kavorc.
#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/log.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "cpu/engine.h"
#include "host/config_file.h"
#include "host/drive_table.h"
#include "host/settings.h"
#include "host/signals.h"
#include "host/services.h"

// The built-in settings; the configuration file and the command line change them.
Settings default_settings()
{
    return Settings{
        drives.devices,  // qdev
        nullptr,      // romlist
        4096,         // ramtop
        "/ql/",       // romdir
        1,            // color
        "js_rom",     // sysrom
        "", "", "", "",  // ser1-ser4
        "lpr",        // prtcmd
        0,            // cpu_hog: an idle QL gives the host CPU back
        1,            // fastStartup
        1,            // fwhite
        0,            // xkey_on
        1,            // do_grab
        1,            // strict_lock
        0,            // no_patch
        -1,           // pref_vid
        -1,           // pref_depth
        "",           // pref_class
        "632x400",    // size_x
        "720x512",    // size_xx
        "800x600",    // size_xxx
        "F11",        // xkey_switch
        "F12",        // xkey_alt
        "",           // sound_dev
        false,        // sysrom_option
    };
}

Settings settings = default_settings();


namespace {

const char* const kOptions = "f:micnhr:o:e:s:b:g:W:p?::v:z:S:R";

struct HelpLine {
    const char* option;
    const char* text;
};

const HelpLine help_lines[] = {
    {"-?", "list options"},
    {"-??", "browse manuals, may set $BROWSER"},
    {"-f config_file", "read alternative config file"},
    {"-m", "use greyscale display"},
    {"-c", "display colors [if possible]"},
    {"-i", "start iconified"},
    {"-h", "waste all cpu time available"},
    {"-r mem", "set RAMTOP to this many Kb"},
    {"-o rom", "use this ROM: a file, or a name in ROMDIR"},
    {"-e rom[,addr]", "load an extension ROM (at 0xC000)"},
    {"-b 'boot_cmd'", "define BOOT device with boot_cmd"},
    {"-s 'boot_cmd'", "   .. and do scripting"},
    {"-g NxM", "define screen size to NxM"},
    {"-z zoom", "zoom level of display default=2 max 4"},
    {"-v num", "set verbosity"},
    {"-W window", "reparent root window"},
    {"-n", "dont patch anything"},
    {"-S speed", "speed: ql, a multiple such as 2, or max"},
    {"-R", "script console in raw QL bytes"},
    {"--engine name", "68000 engine: interp or translate"},
    {"-p", "script mode: no window, the console on stdin/stdout"},
    {"--help", "list options"},
    {"--version", "show the version"},
    {"--dump-config", "print the settings in force as a configuration file"},
};

const option long_options[] = {
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {"dump-config", no_argument, nullptr, 'D'},
    {"engine", required_argument, nullptr, 'E'},
    {nullptr, 0, nullptr, 0},
};

// RAM sizes the machine can start with, in KB: below 192 KB QDOS finds no RAM beside the
// screen, and the 68000 addresses 16 MB. The RAM is counted in whole 4 KB pages.
constexpr long kMinRamKb = 192;
constexpr long kMaxRamKb = 16384;

// A RAMTOP the machine can run with: out of range it is brought into range, with a message.
long sound_ram_kb(long kb)
{
    long ok = kb < kMinRamKb ? kMinRamKb : kb > kMaxRamKb ? kMaxRamKb : kb & ~3L;
    if (ok != kb)
        log_message(kError, "Warning: RAMTOP of %ld KB cannot be used (%ld to %ld KB in 4 KB steps), using %ld KB", kb,
                    kMinRamKb, kMaxRamKb, ok);
    return ok;
}

// A bad command line ends the run before anything is built: one line that names the option
// and what it takes, and status 1.
[[noreturn]] void bad_option(char opt, const char* arg, const char* what)
{
    log_message(kError, "-%c %s: %s", opt, arg, what);
    std::exit(1);
}

[[noreturn]] void bad_command_line(const std::string& what)
{
    log_message(kError, "%s (zk -? lists the options)", what.c_str());
    std::exit(1);
}

// A whole decimal number from lo to hi, or the run ends with `what`.
int ranged_option(char opt, const char* arg, int lo, int hi, const char* what)
{
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(arg, &end, 10);
    if (end == arg || *end || errno == ERANGE || v < lo || v > hi) bad_option(opt, arg, what);
    return static_cast<int>(v);
}

// What the command line asked for, applied after the configuration file has been read.
struct Overrides {
    const char* rom = nullptr;
    long ram_kb = -1;
    int color = -1;
    bool hog = false;
    bool no_patch = false;
    const char* speed = nullptr;
    const char* engine = nullptr;
    bool raw_chars = false;
    bool dump = false;
    ZKLIST* extensions = nullptr;  // -e, after the file's ROMIM lines: the command line wins
};

void set_boot_command(const char* cmd)
{
    settings.boot_command = std::string(cmd) + "\n";
    settings.boot_kind = 2;
}

// -r: up to 16 it means megabytes, anything bigger kilobytes.
long ram_option(const char* arg)
{
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(arg, &end, 0);
    if (end == arg || *end || errno == ERANGE) bad_option('r', arg, "not a number of MB (1 to 16) or KB");
    if (v >= 1 && v <= 16) return v * 1024;
    if (v < kMinRamKb || v > kMaxRamKb)
        bad_option('r', arg, "RAM must be 1 to 16 MB, or 192 to 16384 KB");
    return v;
}

// -W: the X window id in hexadecimal, as xwininfo shows it.
const char* window_option(const char* arg)
{
    char* end = nullptr;
    errno = 0;
    unsigned long id = std::strtoul(arg, &end, 16);
    if (end == arg || *end || errno == ERANGE || id == 0) bad_option('W', arg, "give a window id in hexadecimal, such as 0x400001");
    return arg;
}

// -e: an extension ROM as on a ROMIM line; without an address it goes to the ROM port.
void extension_option(ZKLIST** list, const char* arg)
{
    std::string value = arg;
    if (value.find_first_of(", \t") == std::string::npos) value += ",0xC000";
    if (!ParseList(list, ParseROM, value.c_str()))
        bad_option('e', arg, "give a ROM file and an address, as in -e tk2_rom,0xC000");
}

// -f: the configuration file, which must be there (KAVO_CFG naming a missing file only warns).
void config_option(const char* arg)
{
    FILE* f = lopen(arg, "r");
    if (!f) {
        const std::string why = std::string("cannot read this configuration file (") + std::strerror(errno) + ")";
        bad_option('f', arg, why.c_str());
    }
    std::fclose(f);
    setenv("KAVO_CFG", arg, 1);
}

void set_sysrom(const char* name) { settings.sysrom = name; }

// The screen of a program-name rule, from SIZE_1 to SIZE_3.
void name_screen(const char* key, const std::string& size)
{
    if (!parse_screen(size.c_str()))
        log_message(kError, "%s = %s: Bad geometry. Please use 'nXm' where n=x size, m=y size", key, size.c_str());
}

// The base name a program is started under chooses the ROM and the screen: zk-js runs the JS
// ROM, zkmin Minerva, and zkx, zkxx, zkxxx run Minerva on the three configured large screens.
void apply_program_name(const char* argv0, const Overrides& o)
{
    const char* slash = std::strrchr(argv0, '/');
    std::string base = slash ? slash + 1 : argv0;

    if (o.rom) {
        set_sysrom(o.rom);
        settings.sysrom_option = true;
    } else if (base != "zk") {
        if (base.find("js") != std::string::npos) set_sysrom("js_rom");
        if (base.find("min") != std::string::npos) set_sysrom("minerva_rom");
    }
    if (base.find('x') != std::string::npos) {
        if (settings.sysrom != "minerva_rom") {
            set_sysrom("minerva_rom");
            settings.sysrom_option = false;
            log_message(kNotice, "using Minerva ROM");
        }
        if (base.find("xxx") != std::string::npos) name_screen("SIZE_3", settings.size_xxx);
        else if (base.find("xx") != std::string::npos) name_screen("SIZE_2", settings.size_xx);
        else name_screen("SIZE_1", settings.size_x);
    }
}

}  // namespace

void usage(char** argv, int status)
{
    std::printf("KAVO release %s:\n\tusage: %s [options] arguments\n", zk_release, argv[0]);
    for (const HelpLine& h : help_lines) std::printf("\t\t %-20s: %s\n", h.option, h.text);
    std::printf("\n\t arguments: available through Superbasic commands\n");
    std::exit(status);
}

void SetParams(int argc, char** argv)
{
    static char stdout_buffer[8192];
    std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);

    init_qdevs();
    Overrides o;
    int c;
    opterr = 0;  // the messages about the command line are zk's own
    for (;;) {
        optopt = 0;
        c = getopt_long(argc, argv, kOptions, long_options, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'f': config_option(optarg); break;
        case 'm': o.color = 0; break;
        case 'c': o.color = 1; break;
        case 'i': settings.start_iconic = 1; break;
        case 'h': o.hog = true; break;
        case 'r': o.ram_kb = ram_option(optarg); break;
        case 'o':
            if (!*optarg) bad_option('o', "\"\"", "give a ROM file, or the name of one in ROMDIR");
            o.rom = optarg;
            break;
        case 'e': extension_option(&o.extensions, optarg); break;
        case 'b': set_boot_command(optarg); break;
        case 's':
            settings.script = 1;
            set_boot_command(optarg);
            break;
        case 'g':
            if (!parse_screen(optarg)) bad_option('g', optarg, "Bad geometry. Please use 'nXm' where n=x size, m=y size");
            break;
        case 'z': settings.zoom = ranged_option('z', optarg, 1, 4, "give a zoom from 1 to 4"); break;
        case 'v': verbose = ranged_option('v', optarg, 0, 3, "give a verbosity from 0 (errors only) to 3 (tracing)"); break;
        case 'W': settings.parent_window = window_option(optarg); break;
        case 'n': o.no_patch = true; break;
        case 'S':
            if (!speed_setting(optarg)) bad_option('S', optarg, kSpeedValues);
            o.speed = optarg;
            break;
        case 'R': o.raw_chars = true; break;
        case 'E':
            if (std::strcmp(optarg, "interp") != 0 && std::strcmp(optarg, "translate") != 0)
                bad_command_line(std::string("--engine ") + optarg + ": " + kEngineValues);
            o.engine = optarg;
            break;
        case 'p':
            verbose = 0;
            settings.script = 1;
            break;
        case 'H': usage(argv, 0);
        case 'V':
            std::printf("zk %s (release %s)\n", zk_version, zk_release);
            std::exit(0);
        case 'D': o.dump = true; break;
        case '?': {
            // -?? (the optional argument "?") browses the manuals and a plain -? prints the
            // help; anything else getopt stops at is an option zk does not have, or one
            // without its value.
            const std::string word = argv[optind - 1];
            if (word.rfind("--", 0) == 0) bad_command_line("unknown option " + word);
            if (optopt && optopt != '?') {
                const std::string opt = std::string("-") + static_cast<char>(optopt);
                if (std::strchr(kOptions, optopt))
                    bad_command_line("option " + opt + " needs a value");
                bad_command_line("unknown option " + opt);
            }
            if (optarg && std::strcmp(optarg, "?") != 0)
                bad_command_line(std::string("unknown option -?") + optarg);
            if (optarg) browse_manuals();
            usage(argv, 0);
        }
        default: usage(argv, 1);
        }
    }
    settings.argc = argc;
    settings.argv = argv;
    settings.first_argument = optind;

    // The translator is the engine wherever this build has one; ENGINE and --engine choose.
    select_engine(translator_built() ? Engine::translate : Engine::interp);
    ZKParams();
    ZKLIST** tail = &settings.romlist;
    while (*tail) tail = &(*tail)->next;
    *tail = o.extensions;

    apply_program_name(argv[0], o);
    if (o.ram_kb >= 0) settings.ramtop = o.ram_kb;
    settings.ramtop = sound_ram_kb(settings.ramtop);
    // Start-up clamps the RAM to what the ROM can use; keep the product in range until then.
    long long bytes = static_cast<long long>(settings.ramtop) * 1024;
    if (bytes < 0) bytes = 0;
    if (bytes > kSpaceSize) bytes = kSpaceSize;
    bus.ram_top = static_cast<int32_t>(bytes);
    if (o.color >= 0) settings.color = static_cast<short>(o.color);
    if (o.hog) settings.cpu_hog = 1;
    if (o.no_patch) settings.no_patch = 1;
    if (o.raw_chars) settings.script_chars = kScriptCharsRaw;
    // The file may have set another speed meanwhile; the command line wins.
    if (o.speed) zk::parse_ql_speed(o.speed);
    if (o.engine) engine_setting(o.engine);
    if (settings.no_patch) screen_changes.do_update = 1;
    ticks.idle_passes = settings.cpu_hog ? 20000 : 5;
    if (o.dump) {
        dump_config(stdout);
        std::exit(0);
    }
}

bool parse_script_chars(const char* text)
{
    static const struct {
        const char* name;
        int value;
    } names[] = {{"auto", kScriptCharsAuto}, {"raw", kScriptCharsRaw},   {"iso-8859-1", kScriptCharsLatin1},
                 {"latin1", kScriptCharsLatin1}, {"utf-8", kScriptCharsUtf8}, {"utf8", kScriptCharsUtf8}};
    for (const auto& n : names)
        if (!strcasecmp(text, n.name)) {
            settings.script_chars = n.value;
            return true;
        }
    return false;
}

bool parse_screen(const char* geometry)
{
    int w = kQLWidth, h = kQLHeight;
    char* end = nullptr;
    long xw = std::strtol(geometry, &end, 10);
    bool ok = end != geometry && (*end == 'x' || *end == 'X') && end[1] >= '0' && end[1] <= '9';
    if (ok) {
        const char* hs = end + 1;
        long xh = std::strtol(hs, &end, 10);
        ok = *end == '\0' && geometry[0] >= '0' && geometry[0] <= '9';
        if (ok) {
            w = xw < kQLWidth ? kQLWidth : static_cast<int>(xw > 0x7FFF ? 0x7FFF : xw);
            h = xh < kQLHeight ? kQLHeight : static_cast<int>(xh > 0x7FFF ? 0x7FFF : xh);
        }
    }
    qlscreen.xres = w;
    qlscreen.yres = h;
    return ok;
}

namespace zk {

double speed_in_range(double f)
{
    if (!(f > 0)) return 0;
    return std::clamp(f, 0.1, 1000.0);
}

bool parse_ql_speed(const char* text)
{
    while (*text == ' ' || *text == '\t') ++text;
    if (!strcasecmp(text, "max") || !strcasecmp(text, "unlimited") || !strcasecmp(text, "full")) {
        settings.speed = 0;
        return true;
    }
    if (!strcasecmp(text, "ql")) {
        settings.speed = 1;
        return true;
    }
    char* end = nullptr;
    double f = std::strtod(text, &end);
    if (end == text) return false;
    if (*end == 'x' || *end == 'X') ++end;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end || !std::isfinite(f) || f < 0) return false;
    settings.speed = speed_in_range(f);
    return true;
}

}  // namespace zk
