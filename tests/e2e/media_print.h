// What a test that only reads an image checks before and after: the sha256 of its bytes (from
// coreutils' sha256sum) and its mode bits, set-group-ID and the other special bits included.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

struct MediaPrint {
    std::string sha256;  // empty when it could not be taken
    unsigned mode = 0;   // st_mode & 07777

    bool operator==(const MediaPrint& o) const { return sha256 == o.sha256 && mode == o.mode; }
};

inline void PrintTo(const MediaPrint& p, std::ostream* os)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", p.mode);
    *os << "sha256 " << (p.sha256.empty() ? "?" : p.sha256) << " mode " << mode;
}

inline MediaPrint media_print(const std::filesystem::path& p)
{
    MediaPrint m;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) m.mode = st.st_mode & 07777;
    const std::string cmd = "sha256sum -b -- '" + p.string() + "'";
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char hex[65] = {};
        if (std::fscanf(f, "%64[0-9a-f]", hex) == 1) m.sha256 = hex;
        ::pclose(f);
    }
    return m;
}
