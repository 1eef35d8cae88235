// The configuration file: ~/.kavorc, or the file named by KAVO_CFG.
//
// One setting per line, KEY = value, keys in the first column and compared without regard to
// case; "#" starts a comment. Every key may come more than once: the last value wins, except
// for ROMIM and DEVICE lines, which accumulate.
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

#include "machine/kavo_cfg.h"
#include "machine/QL_config.h"
#include "machine/paths.h"
#include "machine/signals.h"
#include "machine/speed.h"
#include "machine/util.h"
#include "machine/script.h"

EMUDEV_t qdevs[kMaxDevices];

namespace {

char* copy_string(const std::string& s) { return strdup(s.c_str()); }

void free_entry(EMUDEV_t& e)
{
    std::free(e.qname);
    for (char*& m : e.mountPoints) std::free(m);
    e = EMUDEV_t{};
}

void define_drive(EMUDEV_t& e, int unit, const char* path)
{
    std::free(e.mountPoints[unit - 1]);
    e.mountPoints[unit - 1] = strdup(path);
    e.Present[unit - 1] = 1;
}

const char* home_dir() { return std::getenv("HOME"); }

// "~" at the start of a name stands for the home directory.
std::string expand_tilde(const char* name)
{
    const char* home = home_dir();
    if (name[0] == '~' && home) return std::string(home) + (name + 1);
    return name;
}

// A mount point may carry "%d", replaced by the emulator's process id, so that every running
// emulator gets a RAM-disk directory of its own. Only %d and %% are understood; anything
// else after a "%" is kept as it stands, so no path can make the expansion misbehave.
std::string expand_pid(const std::string& path)
{
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 1 < path.size()) {
            if (path[i + 1] == 'd') {
                out += std::to_string(getpid());
                ++i;
                continue;
            }
            if (path[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += path[i];
    }
    return out;
}

// Whether the flags of a DEVICE line hold `word` as a word of its own: "noclean" is no
// "clean". Words are made of letters, digits and "-".
bool has_flag(const char* flags, const char* word)
{
    const size_t n = std::strlen(word);
    for (const char* p = flags; *p;) {
        auto in_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
        while (*p && !in_word(*p)) ++p;
        const char* start = p;
        while (*p && in_word(*p)) ++p;
        if (static_cast<size_t>(p - start) == n && std::strncmp(start, word, n) == 0) return true;
    }
    return false;
}

int cfg_speed(void* /*field*/, const char* value, int /*limit*/)
{
    if (*value && !zk::parse_ql_speed(value)) std::printf("SPEED: cannot read \"%s\"\n", value);
    return 0;
}

int cfg_script_chars(void* /*field*/, const char* value, int /*limit*/)
{
    if (*value && !parse_script_chars(value)) std::printf("SCRIPT_CHARS: cannot read \"%s\"\n", value);
    return 0;
}

int cfg_romim(void* field, const char* value, int /*limit*/)
{
    if (ParseList(static_cast<ZKLIST**>(field), ParseROM, value)) return 1;
    std::printf("Warning: ROMIM = %s not understood, give a file and an address as in ROMIM = tk2_rom,0xC000\n",
                value);
    return 0;
}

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

void bad_number(const char* value) { std::printf("Warning: bad number %s in the configuration, setting not changed\n", value); }

struct CfgKey {
    const char* name;
    int (*handler)(void* field, const char* value, int limit);
    void* field;
    int limit;
};

// In table order; the first key that a line begins with wins.
const CfgKey cfg_keys[] = {
    {"DEVICE", ParseDevs, &ZKD.qdev, 0},
    {"ROMIM", cfg_romim, &ZKD.romlist, 0},
    {"PRINT", pString, ZKD.prtcmd, 63},
    {"SER1", pString, ZKD.ser1, 63},
    {"SER2", pString, ZKD.ser2, 63},
    {"SER3", pString, ZKD.ser3, 63},
    {"SER4", pString, ZKD.ser4, 63},
    {"ROMDIR", pString, ZKD.romdir, 127},
    {"SYSROM", pString, ZKD.sysrom, 63},
    {"RAMTOP", pInt4, &ZKD.ramtop, 0},
    {"COLOUR", pInt2, &ZKD.color, 0},
    {"CPU_HOG", pInt2, &ZKD.cpu_hog, 0},
    {"SPEED", cfg_speed, nullptr, 0},
    {"SCRIPT_CHARS", cfg_script_chars, nullptr, 0},
    {"REAL_WHITE", pInt2, &ZKD.fwhite, 0},
    {"FAST_START", pInt2, &ZKD.fastStartup, 0},
    {"XKEY_ON", pInt2, &ZKD.xkey_on, 0},
    {"STRICT_LOCK", pInt2, &ZKD.strict_lock, 0},
    {"NO_PATCH", pInt2, &ZKD.no_patch, 0},
    {"DO_GRAB", pInt2, &ZKD.do_grab, 0},
    {"XVID", pInt2, &ZKD.pref_vid, 0},
    {"XDEPTH", pInt2, &ZKD.pref_depth, 0},
    {"XVIS_CLASS", pString, ZKD.pref_class, 63},
    {"SIZE_1", pString, ZKD.size_x, 127},
    {"SIZE_2", pString, ZKD.size_xx, 127},
    {"SIZE_3", pString, ZKD.size_xxx, 127},
    {"XKEY_SWITCH", pString, ZKD.xkey_switch, 127},
    {"XKEY_ALT", pString, ZKD.xkey_alt, 127},
    {"SOUND_DEVICE", pString, ZKD.sound_dev, 127},
    {nullptr, nullptr, nullptr, 0},
};

void parse_line(char* line)
{
    // Trailing blanks, tabs, control characters and the newline go first; then the comment.
    size_t n = std::strlen(line);
    while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= 32) line[--n] = 0;
    if (char* hash = std::strchr(line, '#')) *hash = 0;

    char* eq = std::strchr(line, '=');
    if (!eq) return;
    for (const CfgKey* k = cfg_keys; k->name; ++k) {
        if (strncasecmp(line, k->name, std::strlen(k->name)) != 0) continue;
        const char* value = eq + 1;
        while (*value == ' ' || *value == '\t') ++value;
        k->handler(k->field, value, k->limit);
        return;
    }
}

void read_config(FILE* f, const char* name)
{
    // Only a plain file is read: a device such as /dev/zero or a FIFO would never end.
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("Warning: %s is not a plain file, not read\n", name);
        std::fclose(f);
        return;
    }
    // Lines are read into a 128-byte buffer: a longer line is taken as several.
    char buf[128];
    while (std::fgets(buf, sizeof buf, f)) parse_line(buf);
    std::fclose(f);
}

// The default file is missing: the library directory may have a script that creates one.
FILE* create_default_config(const char* name)
{
    const char* lib = zk_findx(name);
    if (!lib || !zkpaths::config_script) return nullptr;
    std::printf("configuration file %s not found, trying to create\n", name);
    if (!run_helper(join_path(lib, zkpaths::config_script), zkpaths::install_dir))
        perror("could not run configuration script");
    FILE* f = lopen(name, "r");
    if (!f) std::printf("Warning: could not find %s\n", name);
    return f;
}

}  // namespace

void init_qdevs()
{
    for (EMUDEV_t& e : qdevs) free_entry(e);
    qdevs[0].qname = strdup("MDV");
    define_drive(qdevs[0], 1, "/ql/qldata/");
    define_drive(qdevs[0], 2, "/ql/qlsoft/");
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

int pString(void* field, const char* value, int limit)
{
    if (!*value) return 0;
    char* dst = static_cast<char*>(field);
    std::strncpy(dst, value, static_cast<size_t>(limit));
    dst[limit] = 0;
    return 1;
}

int pInt2(void* field, const char* value, int /*limit*/)
{
    long v = 0;
    if (!read_number(value, v) || v < SHRT_MIN || v > SHRT_MAX) {
        bad_number(value);
        return 0;
    }
    *static_cast<short*>(field) = static_cast<short>(v);
    return 1;
}

int pInt4(void* field, const char* value, int /*limit*/)
{
    long v = 0;
    if (!read_number(value, v)) {
        bad_number(value);
        return 0;
    }
    *static_cast<long*>(field) = v;
    return 1;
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

int ParseDevs(void* field, const char* value, int /*limit*/)
{
    EMUDEV_t* table = *static_cast<EMUDEV_t**>(field);
    // Name with drive digit, path, flags; any further fields are ignored.
    std::vector<std::string> parts(1);
    for (const char* p = value; *p; ++p) {
        if (*p != ',') {
            parts.back() += *p;
            continue;
        }
        if (parts.size() == 3) break;
        parts.emplace_back();
    }
    if (parts[0].empty()) return 0;
    const char* path = parts.size() > 1 ? parts[1].c_str() : "";
    const char* flags = parts.size() > 2 && !parts[2].empty() ? parts[2].c_str() : nullptr;
    CheckDev(table, parts[0].c_str(), path, flags);
    return 1;
}

void CheckDev(EMUDEV_t* table, const char* devname, const char* path, const char* flags)
{
    std::string name = devname;
    int unit = -1;  // no drive digit: the entry is only found or created
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) {
        unit = name.back() - '0';
        name.pop_back();
    }
    if (name.empty()) return;

    EMUDEV_t* entry = nullptr;
    EMUDEV_t* free_slot = nullptr;
    for (int i = 0; i < kMaxDevices; ++i) {
        EMUDEV_t& e = table[i];
        if (!e.qname) {
            if (!free_slot) free_slot = &e;
            continue;
        }
        // A DEVICE line names its device exactly: M1 is not MDV1.
        if (strcasecmp(e.qname, name.c_str()) == 0) {
            entry = &e;
            break;
        }
    }

    if (unit == 0 && entry) {
        free_entry(*entry);
        return;
    }
    if (!entry) {
        if (!free_slot) {
            std::printf("sorry, no more free entries in Directory Device Driver table\n");
            std::printf("check your ~/.kavorc if you really need all this devices\n");
            return;
        }
        entry = free_slot;
        entry->qname = copy_string(name);
    }
    if (unit < 1 || unit > kDrives) return;

    int d = unit - 1;
    if (!*path) {
        entry->Present[d] = 0;
    } else {
        std::string mount = expand_pid(expand_tilde(path));
        struct stat st {};
        if (stat(mount.c_str(), &st) != 0) {
            if (strcasecmp(name.c_str(), "RAM") != 0 && verbose > 0) {
                perror("problem, stat failed ");
                std::printf(" - MountPoint %s for device %s%d_ may not be accessible\n", mount.c_str(), name.c_str(),
                            unit);
            }
        } else if (S_ISDIR(st.st_mode) && mount.back() != '/') {
            mount += '/';
        }
        define_drive(*entry, unit, mount.c_str());
    }

    if (flags) {
        uint8_t where = kDriveHostDir;
        bool known = false;
        if (has_flag(flags, "native") || has_flag(flags, "qdos-fs")) where = kDriveQLImage, known = true;
        else if (has_flag(flags, "ide-emu")) where = kDriveIdeEmu, known = true;
        else if (has_flag(flags, "cd-emu")) where = kDriveCdEmu, known = true;
        else if (has_flag(flags, "qdos-like")) where = kDriveQdosLike, known = true;
        bool clean = has_flag(flags, "clean");
        if (!known && !clean)
            std::printf("WARNING: flag %s in definition of %s%d_ not recognised\n", flags, name.c_str(), unit);
        entry->Where[d] = where;
        entry->clean[d] = clean ? 1 : 0;
    }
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
            std::printf("Warning: could not find %s\n", cfg);
            return;
        }
    }
    FILE* f = lopen(name, "r");
    if (!f) f = create_default_config(name);
    if (f) read_config(f, name);
}
