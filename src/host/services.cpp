// Small host services: the library directory, the manual browser, opening files with "~",
// the zero-wait readiness test of a descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/log.h"
#include "host/install_paths.h"
#include "host/services.h"

namespace {

bool usable_dir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), R_OK | X_OK) == 0;
}

}  // namespace

const char* zk_findx(const char* /*name*/)
{
    static std::string found;
    if (const char* home = std::getenv("HOME")) {
        found = join_path(home, "lib/kavo");
        if (usable_dir(found)) return found.c_str();
    }
    if (zkpaths::install_dir && usable_dir(zkpaths::install_dir)) {
        found = zkpaths::install_dir;
        return found.c_str();
    }
    for (const char* dir : {"/usr/local/lib/kavo/", "/usr/lib/kavo/", "/usr/local/kavo/lib/"}) {
        if (usable_dir(dir)) {
            found = dir;
            return found.c_str();
        }
    }
    return nullptr;
}

// Runs a helper program with its arguments, without a shell: nothing in a path it is given
// (HOME among them) is ever read as a command. Returns false when it could not be run.
bool run_helper(const std::string& program, const char* arg)
{
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> args{const_cast<char*>(program.c_str())};
        if (arg) args.push_back(const_cast<char*>(arg));
        args.push_back(nullptr);
        ::execv(program.c_str(), args.data());
        _exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

void browse_manuals()
{
    const char* lib = zk_findx(nullptr);
    bool ran = lib && zkpaths::manual_script && run_helper(join_path(lib, zkpaths::manual_script), zkpaths::doc_dir);
    if (!ran) log_message(kError, "Failed to execute browser");
    std::exit(0);
}

int impopen(const char* name, int flags, mode_t mode)
{
    int fd = open(name, flags, mode);
    if (fd < 0 && name[0] == '~') {
        if (const char* home = std::getenv("HOME")) fd = open((std::string(home) + (name + 1)).c_str(), flags, mode);
    }
    return fd;
}

int check_pend(int fd, int mode)
{
    // poll with a zero timeout answers what select would, without select's limit on the
    // descriptor number. End of file and errors count as readable, as with select.
    short events;
    short ready;
    switch (mode) {
    case 0: events = POLLIN; ready = POLLIN | POLLHUP | POLLERR; break;
    case 1: events = POLLOUT; ready = POLLOUT | POLLHUP | POLLERR; break;
    case 2: events = POLLPRI; ready = POLLPRI; break;
    default:
        log_message(kError, "wrong mode for check_pend: %d", mode);
        return 0;
    }
    struct pollfd p {fd, events, 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    return (p.revents & ready) ? 1 : 0;
}
