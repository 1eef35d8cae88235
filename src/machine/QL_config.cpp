// The command line, and the rules by which the program's own name picks a ROM and a screen.
//
// Options are parsed first, then the configuration file is read, and then the options that
// override the file are applied, so that a command line always wins over ~/.kavorc.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/process.h"
#include "core/vm.h"
#include "machine/kavo_cfg.h"
#include "machine/QL_config.h"
#include "machine/signals.h"
#include "machine/speed.h"
#include "machine/util.h"
#include "machine/script.h"

// The built-in settings; the configuration file and the command line change them.
ZKDATA ZKD = {
    qdevs,        // qdev
    nullptr,      // romlist
    4096,         // ramtop
    "/ql/",       // romdir
    1,            // color
    "jsrom",      // sysrom
    "", "", "", "",  // ser1-ser4
    "lpr",        // prtcmd
    1,            // cpu_hog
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
};

namespace zk {
int script = 0;
}
int zoom = 2;
int start_iconic = 0;
const char* pwindow = nullptr;
char* ux_bname = nullptr;
int ux_boot = 0;
int KAVO_argc = 0;
char** KAVO_argv = nullptr;
int KAVO_optind = 0;

namespace {

const char* const kOptions = "f:micnhr:o:s:b:g:W:p?::v:z:S:R";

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
    {"-o romname", "use this ROM"},
    {"-b 'boot_cmd'", "define BOOT device with boot_cmd"},
    {"-s 'boot_cmd'", "   .. and do scripting"},
    {"-g NxM", "define screen size to NxM"},
    {"-z zoom", "zoom level of display default=2 max 4"},
    {"-v num", "set verbosity"},
    {"-W window", "reparent root window"},
    {"-n", "dont patch anything"},
    {"-S speed", "speed: ql, a multiple such as 2, or max"},
    {"-R", "script console in raw QL bytes"},
    {"-p", "script mode: no window, the console on stdin/stdout"},
    {"--help", "list options"},
    {"--version", "show the version"},
};

const option long_options[] = {
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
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
    if (ok != kb) std::printf("Warning: RAMTOP of %ld KB cannot be used (%ld to %ld KB in 4 KB steps), using %ld KB\n",
                              kb, kMinRamKb, kMaxRamKb, ok);
    return ok;
}

[[noreturn]] void bad_option(char opt, const char* arg, const char* what)
{
    std::fprintf(stderr, "zk: -%c %s: %s\n", opt, arg, what);
    std::exit(1);
}

// What the command line asked for, applied after the configuration file has been read.
struct Overrides {
    const char* rom = nullptr;
    long ram_kb = -1;
    int color = -1;
    bool hog = false;
    bool no_patch = false;
    const char* speed = nullptr;
    bool raw_chars = false;
};

void set_boot_command(const char* cmd)
{
    std::free(ux_bname);
    std::string text = std::string(cmd) + "\n";
    ux_bname = strdup(text.c_str());
    ux_boot = 2;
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

int zoom_option(const char* arg)
{
    long z = std::strtol(arg, nullptr, 0);
    if (z < 2) return 1;
    if (z > 4) return 2;
    return static_cast<int>(z);
}

void set_sysrom(const char* name) { pString(ZKD.sysrom, name, sizeof ZKD.sysrom - 1); }

// The base name a program is started under chooses the ROM and the screen: zk-js runs the JS
// ROM, zkmin Minerva, and zkx, zkxx, zkxxx run Minerva on the three configured large screens.
void apply_program_name(const char* argv0, const Overrides& o)
{
    const char* slash = std::strrchr(argv0, '/');
    std::string base = slash ? slash + 1 : argv0;

    if (o.rom) {
        set_sysrom(o.rom);
    } else if (base != "zk") {
        if (base.find("js") != std::string::npos) set_sysrom("js_rom");
        if (base.find("min") != std::string::npos) set_sysrom("minerva_rom");
    }
    if (base.find('x') != std::string::npos) {
        if (std::strcmp(ZKD.sysrom, "minerva_rom") != 0) {
            set_sysrom("minerva_rom");
            if (verbose > 1) std::printf("using Minerva ROM\n");
        }
        if (base.find("xxx") != std::string::npos) parse_screen(ZKD.size_xxx);
        else if (base.find("xx") != std::string::npos) parse_screen(ZKD.size_xx);
        else parse_screen(ZKD.size_x);
    }
}

}  // namespace

void usage(char** argv, int status)
{
    std::printf("KAVO release %s:\n\tusage: %s [options] arguments\n", kavo_release, argv[0]);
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
    for (;;) {
        optopt = 0;
        c = getopt_long(argc, argv, kOptions, long_options, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'f': setenv("KAVO_CFG", optarg, 1); break;
        case 'm': o.color = 0; break;
        case 'c': o.color = 1; break;
        case 'i': start_iconic = 1; break;
        case 'h': o.hog = true; break;
        case 'r': o.ram_kb = ram_option(optarg); break;
        case 'o': o.rom = optarg; break;
        case 'b': set_boot_command(optarg); break;
        case 's':
            zk::script = 1;
            set_boot_command(optarg);
            break;
        case 'g': parse_screen(optarg); break;
        case 'z': zoom = zoom_option(optarg); break;
        case 'v': verbose = static_cast<int>(std::strtol(optarg, nullptr, 0)); break;
        case 'W': pwindow = optarg; break;
        case 'n': o.no_patch = true; break;
        case 'S': o.speed = optarg; break;
        case 'R': o.raw_chars = true; break;
        case 'p':
            verbose = 0;
            zk::script = 1;
            break;
        case 'H': usage(argv, 0);
        case 'V':
            std::printf("zk %s (release %s)\n", kavo_version, kavo_release);
            std::exit(0);
        case '?':
            // -?? (the optional argument "?") browses the manuals; a plain -? prints the help;
            // an option getopt does not know, or one without its argument, prints it too but
            // the run could not do what was asked.
            if (optopt) usage(argv, 1);
            if (optarg && std::strcmp(optarg, "?") == 0) browse_manuals();
            usage(argv, 0);
        default: usage(argv, 1);
        }
    }
    KAVO_argc = argc;
    KAVO_argv = argv;
    KAVO_optind = optind;

    ZKParams();

    apply_program_name(argv[0], o);
    if (o.ram_kb >= 0) ZKD.ramtop = o.ram_kb;
    ZKD.ramtop = sound_ram_kb(ZKD.ramtop);
    // Start-up clamps the RAM to what the ROM can use; keep the product in range until then.
    long long bytes = static_cast<long long>(ZKD.ramtop) * 1024;
    if (bytes < 0) bytes = 0;
    if (bytes > kSpaceSize) bytes = kSpaceSize;
    RTOP = static_cast<int32_t>(bytes);
    if (o.color >= 0) ZKD.color = static_cast<short>(o.color);
    if (o.hog) ZKD.cpu_hog = 1;
    if (o.no_patch) ZKD.no_patch = 1;
    if (o.raw_chars) script_chars = kScriptCharsRaw;
    if (o.speed && !zk::parse_ql_speed(o.speed)) std::printf("-S: cannot read speed \"%s\"\n", o.speed);
    if (ZKD.no_patch) do_update = 1;
    min_idle = ZKD.cpu_hog ? 20000 : 5;
}

void parse_screen(const char* geometry)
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
    if (!ok) std::printf("Bad geometry: %s. Please use 'nXm' where n=x size, m=y size\n", geometry);
    qlscreen.xres = w;
    qlscreen.yres = h;
}
