// The script channel: in script mode (-s, -p) the QL console reads standard input and writes
// standard output.
//
// Input is held back until the machine has finished starting (the first byte fetch of
// trap #3 enables it), so that a script is not eaten by the start-up keyboard question.
// Like every host driver, the channel never blocks: with no input waiting, or no room in
// the output pipe, it answers "not complete" and QDOS asks again, so the emulator goes on
// keeping time, idling and answering signals meanwhile.
#include <unistd.h>

#include <cstdio>

#include "drivers/driver.h"
#include "machine/signals.h"

int script_read_enable = 0;

int script_read(void* /*priv*/, void* buf, int len)
{
    if (!script_read_enable) return 0;
    if (!check_pend(STDIN_FILENO, 0)) return QERR_NC;
    ssize_t n = read(STDIN_FILENO, buf, static_cast<size_t>(len));
    if (n < 0) return zkaperr();
    return static_cast<int>(n);
}

int script_write(void* /*priv*/, void* buf, int len)
{
    // The emulator's own messages go through stdio: flush them first, so that the two
    // streams reach standard output in the order they were written.
    std::fflush(stdout);
    if (!check_pend(STDOUT_FILENO, 1)) return QERR_NC;
    ssize_t n = write(STDOUT_FILENO, buf, static_cast<size_t>(len));
    if (n < 0) return zkaperr();
    return static_cast<int>(n);
}

int script_pend(void* /*priv*/)
{
    if (!script_read_enable || !check_pend(STDIN_FILENO, 0)) return QERR_NC;
    return 0;
}
