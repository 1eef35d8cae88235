// The script channel: in script mode (-s, -p) the QL console reads standard input and writes
// standard output.
//
// Input is held back until the machine has finished starting (the first byte fetch of
// trap #3 enables it), so that a script is not eaten by the start-up keyboard question.
// Like every host driver, the channel never blocks: with no input waiting, or no room in
// the output pipe, it answers "not complete" and QDOS asks again, so the emulator goes on
// keeping time, idling and answering signals meanwhile.
//
// A script run ends by itself when its input is used up: the console is read only when the
// machine wants the next command (SuperBASIC at its prompt, or a program's INPUT), and at the
// end of standard input no command will ever come, so zk shuts down in order as if told to
// quit. It does the same when standard output has been closed by its reader.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "machine/process.h"

#include "machine/qdos_errors.h"
#include "machine/signals.h"
#include "machine/script.h"
#include "machine/util.h"

int script_read_enable = 0;
int script_chars = kScriptCharsAuto;

bool parse_script_chars(const char* text)
{
    static const struct {
        const char* name;
        int value;
    } names[] = {{"auto", kScriptCharsAuto}, {"raw", kScriptCharsRaw},   {"iso-8859-1", kScriptCharsLatin1},
                 {"latin1", kScriptCharsLatin1}, {"utf-8", kScriptCharsUtf8}, {"utf8", kScriptCharsUtf8}};
    for (const auto& n : names)
        if (!strcasecmp(text, n.name)) {
            script_chars = n.value;
            return true;
        }
    return false;
}

int script_read(void* /*priv*/, void* buf, int len)
{
    if (!script_read_enable) return 0;
    if (!check_pend(STDIN_FILENO, 0)) return QERR_NC;
    ssize_t n = read(STDIN_FILENO, buf, static_cast<size_t>(len));
    if (n < 0) return zkaperr();
    if (n == 0) {
        QLdone = 1;
        return QERR_NC;
    }
    return static_cast<int>(n);
}

int script_write(void* /*priv*/, void* buf, int len)
{
    // The emulator's own messages go through stdio: flush them first, so that the two
    // streams reach standard output in the order they were written.
    std::fflush(stdout);
    if (!check_pend(STDOUT_FILENO, 1)) return QERR_NC;
    ssize_t n = write(STDOUT_FILENO, buf, static_cast<size_t>(len));
    if (n < 0 && errno == EPIPE) {
        QLdone = 1;
        return QERR_NC;
    }
    if (n < 0) return zkaperr();
    return static_cast<int>(n);
}

int script_pend(void* /*priv*/)
{
    if (!script_read_enable || !check_pend(STDIN_FILENO, 0)) return QERR_NC;
    return 0;
}
