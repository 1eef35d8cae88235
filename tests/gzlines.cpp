/*
 * Streams a text file through zlib's gzgets into one static buffer and hands what it reads,
 * trailing CR and LF stripped, to the callback.
 */
#include "gzlines.h"

#include <zlib.h>

bool read_gz_lines(const std::string& path, const std::function<void(const std::string&)>& line)
{
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    static char buf[1 << 16];
    while (gzgets(f, buf, sizeof buf)) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        line(s);
    }
    gzclose(f);
    return true;
}
