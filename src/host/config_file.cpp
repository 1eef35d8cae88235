// The configuration file: the one named by KAVO_CFG, ~/.config/zk/kavorc or ~/.kavorc.
//
// One setting per line, KEY = value, the key in the first column and the whole key, in any
// case; "#" at the start of a line or after a blank starts a comment. Every key may come more
// than once: the last value wins, except for ROMIM and DEVICE lines, which accumulate. A line
// that cannot be used is left out with a message naming the file and the line.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/engine.h"
#include "host/log.h"
#include "cpu/bus.h"
#include "host/config_file.h"
#include "host/drive_table.h"
#include "host/settings.h"
#include "host/install_paths.h"
#include "host/signals.h"
#include "host/services.h"

namespace {

char* copy_string(const std::string& s) { return strdup(s.c_str()); }

const char* home_dir() { return std::getenv("HOME"); }

// A whole number in decimal, 0x hexadecimal or 0 octal, with nothing after it but blanks.
bool read_number(const char* value, long& out)
{
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(value, &end, 0);
    if (end == value || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    out = v;
    return true;
}

// Each key's reader takes the value text and returns what is wrong with it, or "" when the
// setting was made. A value that is refused changes nothing.
using KeyReader = std::string (*)(void* field, const char* value);

std::string read_text(void* field, const char* value)
{
    // An empty value leaves the setting as it was.
    if (*value) *static_cast<std::string*>(field) = value;
    return "";
}

std::string read_short(void* field, const char* value)
{
    long v = 0;
    if (!read_number(value, v) || v < SHRT_MIN || v > SHRT_MAX)
        return "bad number, give a whole number from -32768 to 32767 (decimal, 0x hexadecimal or 0 octal)";
    *static_cast<short*>(field) = static_cast<short>(v);
    return "";
}

std::string read_long(void* field, const char* value)
{
    long v = 0;
    if (!read_number(value, v)) return "bad number, give a whole number (decimal, 0x hexadecimal or 0 octal)";
    *static_cast<long*>(field) = v;
    return "";
}

// SIZE_1 to SIZE_3: a screen size, read as -g reads one, kept for the program-name rules.
std::string read_size(void* field, const char* value)
{
    if (!*value) return "";
    const int w = qlscreen.xres, h = qlscreen.yres;
    const bool ok = parse_screen(value);
    qlscreen.xres = w;
    qlscreen.yres = h;
    if (!ok) return "Bad geometry. Please use 'nXm' where n=x size, m=y size";
    *static_cast<std::string*>(field) = value;
    return "";
}

std::string read_speed(void*, const char* value)
{
    if (*value && !speed_setting(value)) return kSpeedValues;
    return "";
}

std::string read_engine(void*, const char* value)
{
    if (*value && !engine_setting(value)) return kEngineValues;
    return "";
}

std::string read_script_chars(void*, const char* value)
{
    if (*value && !parse_script_chars(value)) return "give auto, raw, utf-8 or iso-8859-1";
    return "";
}

std::string read_romim(void* field, const char* value)
{
    if (ParseList(static_cast<ZKLIST**>(field), ParseROM, value)) return "";
    return "give a file and an address as in ROMIM = tk2_rom,0xC000";
}

std::string read_device(void* field, const char* value)
{
    if (!ParseDevs(field, value, 0)) return "give a device, a drive and a path as in DEVICE = WIN1,/home/me/qlwin";
    return "";
}

enum class KeyKind { kText, kNumber, kOther };

struct CfgKey {
    const char* name;
    KeyReader reader;
    void* field;
    KeyKind kind;
};

// Every key of the file, in the order the sample configuration and --dump-config show them.
const CfgKey cfg_keys[] = {
    {"ROMDIR", read_text, &settings.romdir, KeyKind::kText},
    {"SYSROM", read_text, &settings.sysrom, KeyKind::kText},
    {"ROMIM", read_romim, &settings.romlist, KeyKind::kOther},
    {"RAMTOP", read_long, &settings.ramtop, KeyKind::kNumber},
    {"DEVICE", read_device, &settings.qdev, KeyKind::kOther},
    {"PRINT", read_text, &settings.prtcmd, KeyKind::kText},
    {"SER1", read_text, &settings.ser1, KeyKind::kText},
    {"SER2", read_text, &settings.ser2, KeyKind::kText},
    {"SER3", read_text, &settings.ser3, KeyKind::kText},
    {"SER4", read_text, &settings.ser4, KeyKind::kText},
    {"SOUND_DEVICE", read_text, &settings.sound_dev, KeyKind::kText},
    {"CPU_HOG", read_short, &settings.cpu_hog, KeyKind::kNumber},
    {"SPEED", read_speed, nullptr, KeyKind::kOther},
    {"ENGINE", read_engine, nullptr, KeyKind::kOther},
    {"FAST_START", read_short, &settings.fastStartup, KeyKind::kNumber},
    {"NO_PATCH", read_short, &settings.no_patch, KeyKind::kNumber},
    {"STRICT_LOCK", read_short, &settings.strict_lock, KeyKind::kNumber},
    {"SCRIPT_CHARS", read_script_chars, nullptr, KeyKind::kOther},
    {"COLOUR", read_short, &settings.color, KeyKind::kNumber},
    {"REAL_WHITE", read_short, &settings.fwhite, KeyKind::kNumber},
    {"DO_GRAB", read_short, &settings.do_grab, KeyKind::kNumber},
    {"XKEY_ON", read_short, &settings.xkey_on, KeyKind::kNumber},
    {"XKEY_SWITCH", read_text, &settings.xkey_switch, KeyKind::kText},
    {"XKEY_ALT", read_text, &settings.xkey_alt, KeyKind::kText},
    {"XVID", read_short, &settings.pref_vid, KeyKind::kNumber},
    {"XDEPTH", read_short, &settings.pref_depth, KeyKind::kNumber},
    {"XVIS_CLASS", read_text, &settings.pref_class, KeyKind::kText},
    {"SIZE_1", read_size, &settings.size_x, KeyKind::kText},
    {"SIZE_2", read_size, &settings.size_xx, KeyKind::kText},
    {"SIZE_3", read_size, &settings.size_xxx, KeyKind::kText},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line of the file. `where` is "file:line" for the messages: a line that cannot be used
// is left out with one message that says why, and the rest of the file is read on.
void parse_line(std::string line, const std::string& where)
{
    // Trailing blanks, tabs, control characters and the newline go first.
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.pop_back();
    // "#" starts a comment at the start of the line or after a blank; elsewhere, as in a file
    // name, it is an ordinary character.
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || is_blank(line[i - 1]))) {
            line.resize(i);
            break;
        }
    size_t first = 0;
    while (first < line.size() && is_blank(line[first])) ++first;
    if (first == line.size()) return;  // empty, or only a comment
    if (first > 0) {
        log_message(kError, "%s: a key starts in the first column, line ignored", where.c_str());
        return;
    }

    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        log_message(kError, "%s: \"%s\" is no setting (KEY = value), line ignored", where.c_str(), line.c_str());
        return;
    }
    size_t key_end = eq;
    while (key_end > 0 && is_blank(line[key_end - 1])) --key_end;
    const std::string key = line.substr(0, key_end);
    size_t v = eq + 1;
    while (v < line.size() && is_blank(line[v])) ++v;
    const std::string value = line.substr(v);

    for (const CfgKey& k : cfg_keys) {
        if (strcasecmp(key.c_str(), k.name) != 0) continue;
        std::string wrong = k.reader(k.field, value.c_str());
        if (!wrong.empty())
            log_message(kError, "%s: %s = %s: %s; setting not changed", where.c_str(), k.name, value.c_str(),
                        wrong.c_str());
        return;
    }
    log_message(kError, "%s: unknown key %s, line ignored (zk(1) and zk --dump-config show the keys)",
                where.c_str(), key.c_str());
}

void read_config(FILE* f, const std::string& name)
{
    // Only a plain file is read: a device such as /dev/zero or a FIFO would never end.
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        log_message(kError, "Warning: %s is not a plain file, not read", name.c_str());
        std::fclose(f);
        return;
    }
    // Lines of any length: read in pieces until the newline.
    std::string line;
    char buf[256];
    int number = 0;
    bool more = true;
    while (more) {
        more = std::fgets(buf, sizeof buf, f) != nullptr;
        if (more) line += buf;
        if (more && (line.empty() || line.back() != '\n') && !std::feof(f)) continue;
        if (!line.empty()) parse_line(line, name + ":" + std::to_string(++number));
        line.clear();
    }
    std::fclose(f);
}

// The files a configuration is looked for in when KAVO_CFG names none: the XDG place
// ($XDG_CONFIG_HOME/zk/kavorc, by default ~/.config/zk/kavorc), then ~/.kavorc.
std::string xdg_config_file()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/zk/kavorc";
    const char* home = home_dir();
    return home ? std::string(home) + "/.config/zk/kavorc" : std::string();
}

// The default file is missing: the library directory may have a script that creates one.
FILE* create_default_config(const char* name)
{
    const char* lib = zk_findx(name);
    if (!lib || !zkpaths::config_script) return nullptr;
    log_message(kNotice, "configuration file %s not found, trying to create", name);
    if (!run_helper(join_path(lib, zkpaths::config_script), zkpaths::install_dir))
        log_message(kWarning, "could not run configuration script: %s", std::strerror(errno));
    FILE* f = lopen(name, "r");
    if (!f) log_message(kWarning, "Warning: could not find %s", name);
    return f;
}

const char* speed_text()
{
    static char text[32];
    const double f = settings.speed;
    if (f == 0) return "max";
    if (f == 1) return "ql";
    std::snprintf(text, sizeof text, "%g", f);
    return text;
}

const char* script_chars_text()
{
    switch (settings.script_chars) {
    case kScriptCharsRaw: return "raw";
    case kScriptCharsLatin1: return "iso-8859-1";
    case kScriptCharsUtf8: return "utf-8";
    default: return "auto";
    }
}

}  // namespace

bool speed_setting(const char* text)
{
    // A factor outside what the run loop can hold is refused rather than quietly changed.
    char* end = nullptr;
    const double f = std::strtod(text, &end);
    if (end != text && f != 0 && (f < 0.1 || f > 1000)) return false;
    return zk::parse_ql_speed(text);
}

bool engine_setting(const char* text)
{
    if (std::strcmp(text, "interp") == 0) return select_engine(Engine::interp);
    if (std::strcmp(text, "translate") != 0) return false;
    if (!select_engine(Engine::translate))
        log_message(kError, "Warning: ENGINE = translate: this build has no translator for this host, using the interpreter");
    return true;
}

std::string expand_tilde(const char* name)
{
    const char* home = home_dir();
    if (name[0] == '~' && home) return std::string(home) + (name + 1);
    return name;
}

FILE* lopen(const char* name, const char* mode)
{
    std::string path = expand_tilde(name);
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f) {
        // A relative name is also looked for in the home directory.
        if (const char* home = home_dir()) f = std::fopen((std::string(home) + "/" + path).c_str(), mode);
    }
    return f;
}

int ParseList(ZKLIST** list, void* (*item)(const char* value), const char* value)
{
    void* data = item(value);
    if (!data) return 0;
    auto* node = new ZKLIST{nullptr, data};
    while (*list) list = &(*list)->next;
    *list = node;
    return 1;
}

void* ParseROM(const char* value)
{
    // The file name, then the address after a comma or blanks: "tk2_rom,0xC000" or
    // "tk2_rom 0xC000".
    const char* end = value;
    while (*end && *end != ',' && *end != ' ' && *end != '\t') ++end;
    if (end == value) return nullptr;
    const char* addr = end;
    while (*addr == ' ' || *addr == '\t') ++addr;
    if (*addr == ',') ++addr;
    while (*addr == ' ' || *addr == '\t') ++addr;
    long where = 0;
    if (!*addr || !read_number(addr, where) || where < 0) return nullptr;
    auto* rom = new ROMITEM;
    rom->romname = copy_string(std::string(value, end));
    rom->romaddr = where;
    return rom;
}

void ZKParams()
{
    const char* cfg = std::getenv("KAVO_CFG");
    const char* name = "~/.kavorc";
    if (cfg) {
        if (FILE* f = lopen(cfg, "r")) {
            read_config(f, cfg);
            return;
        }
        if (std::strcmp(cfg, name) != 0) {
            log_message(kError, "Warning: could not find %s", cfg);
            return;
        }
    }
    const std::string xdg = xdg_config_file();
    if (!xdg.empty()) {
        if (FILE* f = std::fopen(xdg.c_str(), "r")) {
            read_config(f, xdg);
            return;
        }
    }
    FILE* f = lopen(name, "r");
    if (!f) f = create_default_config(name);
    if (f) read_config(f, name);
}

void dump_config(FILE* out)
{
    std::fprintf(out, "# The settings zk runs with, as a configuration file (zk --dump-config).\n");
    for (const CfgKey& k : cfg_keys) {
        switch (k.kind) {
        case KeyKind::kText: {
            const std::string& text = *static_cast<const std::string*>(k.field);
            std::fprintf(out, "%s =%s%s\n", k.name, text.empty() ? "" : " ", text.c_str());
            break;
        }
        case KeyKind::kNumber:
            if (k.field == &settings.ramtop) std::fprintf(out, "%s = %ld\n", k.name, settings.ramtop);
            else std::fprintf(out, "%s = %d\n", k.name, *static_cast<const short*>(k.field));
            break;
        case KeyKind::kOther:
            if (k.field == &settings.romlist) {
                for (const ZKLIST* n = settings.romlist; n; n = n->next) {
                    const auto* rom = static_cast<const ROMITEM*>(n->udata);
                    std::fprintf(out, "ROMIM = %s,0x%lX\n", rom->romname, static_cast<unsigned long>(rom->romaddr));
                }
            } else if (k.field == &settings.qdev) {
                dump_devices(out);
            } else if (k.reader == read_speed) {
                std::fprintf(out, "SPEED = %s\n", speed_text());
            } else if (k.reader == read_engine) {
                std::fprintf(out, "ENGINE = %s\n", cpu_engine == Engine::translate ? "translate" : "interp");
            } else {
                std::fprintf(out, "SCRIPT_CHARS = %s\n", script_chars_text());
            }
            break;
        }
    }
}
