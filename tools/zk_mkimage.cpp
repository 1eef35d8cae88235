// zk-mkimage: makes a new, empty QL-format medium image for a drive of zk.
//   zk-mkimage QL5A file [name]            a 720 KB double-density floppy
//   zk-mkimage QL5B file [name]            a 1.44 MB high-density floppy
//   zk-mkimage QLWA file sectors [name]    a hard disk of that many 512-byte sectors
// An existing file is never overwritten.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/format.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: zk-mkimage QL5A|QL5B file [name]\n"
                 "       zk-mkimage QLWA file sectors [name]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string kind = argv[1], path = argv[2];
    NewMedium m;
    uint32_t sectors = 0;
    int name_arg = 3;
    if (kind == "QL5A" || kind == "ql5a") {
        m = NewMedium::ql5a;
    } else if (kind == "QL5B" || kind == "ql5b") {
        m = NewMedium::ql5b;
    } else if (kind == "QLWA" || kind == "qlwa") {
        m = NewMedium::qlwa;
        if (argc < 4) return usage();
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(argv[3], &end, 0);
        if (errno || !end || *end || argv[3][0] == '-' || n > 0xFFFFFFFFul) {
            std::fprintf(stderr, "zk-mkimage: bad number of sectors: %s\n", argv[3]);
            return 2;
        }
        sectors = static_cast<uint32_t>(n);
        name_arg = 4;
    } else {
        return usage();
    }
    if (argc > name_arg + 1) return usage();
    const std::string name = argc > name_arg ? argv[name_arg] : "QL";
    const std::vector<uint8_t> img = make_empty_medium(m, name, sectors);
    if (img.empty()) {
        std::fprintf(stderr, "zk-mkimage: a hard disk needs 64 to %u sectors\n", 65535u * 64);
        return 2;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "zk-mkimage: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    size_t done = 0;
    while (done < img.size()) {
        const ssize_t w = ::write(fd, img.data() + done, img.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            std::fprintf(stderr, "zk-mkimage: %s: %s\n", path.c_str(), std::strerror(errno));
            ::close(fd);
            ::unlink(path.c_str());
            return 1;
        }
        done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0) {
        std::fprintf(stderr, "zk-mkimage: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
