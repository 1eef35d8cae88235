// The directory-device table: which QDOS directory devices exist (MDV, FLP, WIN, RAM, ...) and
// where each of their eight drives lives on the host, as the built-in drives, the DEVICE lines
// of the configuration file and the command line define them.
#include "host/drive_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/config_file.h"
#include "host/log.h"

DriveTable drives;

namespace {

// The drives MDV1 and MDV2 that every configuration starts with.
const char* const kBuiltInMdv[2] = {"/ql/qldata/", "/ql/qlsoft/"};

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

// Whether the flags of a DEVICE line hold `word` as a word of its own: "noclean" is no
// "clean". Words are made of letters, digits and "-".
const char* drive_flags(const EMUDEV_t& e, int d)
{
    static const char* const kinds[] = {"", "native", "qdos-like", "", "ide-emu", "", "", "", "cd-emu"};
    const char* kind = e.Where[d] < sizeof kinds / sizeof *kinds ? kinds[e.Where[d]] : "";
    static std::string flags;
    flags = kind;
    if (e.clean[d]) flags += flags.empty() ? "clean" : " clean";
    return flags.c_str();
}

}  // namespace

void init_qdevs()
{
    for (EMUDEV_t& e : drives) free_entry(e);
    drives[0].qname = strdup("MDV");
    define_drive(drives[0], 1, kBuiltInMdv[0]);
    define_drive(drives[0], 2, kBuiltInMdv[1]);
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
            log_message(kError, "sorry, no more free entries in Directory Device Driver table");
            log_message(kError, "check your ~/.kavorc if you really need all this devices");
            return;
        }
        entry = free_slot;
        entry->qname = strdup(name.c_str());
    }
    if (unit < 1 || unit > kDrives) return;

    int d = unit - 1;
    if (!*path) {
        entry->Present[d] = 0;
    } else {
        std::string mount = expand_pid(expand_tilde(path));
        struct stat st {};
        if (stat(mount.c_str(), &st) != 0) {
            if (strcasecmp(name.c_str(), "RAM") != 0)
                log_message(kWarning, "problem, stat failed : %s - MountPoint %s for device %s%d_ may not be accessible",
                            std::strerror(errno), mount.c_str(), name.c_str(), unit);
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
            log_message(kWarning, "WARNING: flag %s in definition of %s%d_ not recognised", flags, name.c_str(), unit);
        entry->Where[d] = where;
        entry->clean[d] = clean ? 1 : 0;
    }
}

void dump_devices(FILE* out)
{
    bool mdv_seen = false;
    for (const EMUDEV_t& e : drives) {
        if (!e.qname) continue;
        const bool mdv = strcasecmp(e.qname, "MDV") == 0;
        mdv_seen |= mdv;
        for (int d = 0; d < kDrives; ++d) {
            if (!e.Present[d]) {
                // The built-in drives are there unless a line takes them away.
                if (mdv && d < 2) std::fprintf(out, "DEVICE = %s%d,\n", e.qname, d + 1);
                continue;
            }
            const char* flags = drive_flags(e, d);
            // A built-in drive as it was built in needs no line (its directory need not exist).
            const bool built_in = mdv && d < 2 && !*flags && std::strcmp(e.mountPoints[d], kBuiltInMdv[d]) == 0;
            std::fprintf(out, "%sDEVICE = %s%d,%s%s%s\n", built_in ? "# built in: " : "", e.qname, d + 1,
                         e.mountPoints[d], *flags ? "," : "", flags);
        }
    }
    if (!mdv_seen) std::fprintf(out, "DEVICE = MDV0\n");
}
