#include "program/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

void ensure_standard_streams()
{
    for (int want = 0; want <= 2; ++want) {
        if (::fcntl(want, F_GETFD) != -1) continue;
        // The lowest free descriptor is the closed one; one that is not (a descriptor below it
        // was freed meanwhile, which cannot happen here) is moved into place.
        int fd = ::open("/dev/null", want == 0 ? O_RDONLY : O_WRONLY);
        if (fd < 0) _exit(127);  // nowhere to say it: the run cannot be made safe
        if (fd != want) {
            ::dup2(fd, want);
            ::close(fd);
        }
    }
}
