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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/process.h"

#include "host/settings.h"
#include "qdos/errors.h"
#include "host/signals.h"
#include "qdos/script_channel.h"
#include "host/services.h"

ScriptChannel script_channel;

namespace {

// The longest script line handed to the machine: the QL's line reads count in 16-bit words,
// and SuperBASIC never gets to the end of a longer line (it asks for more room for ever).
constexpr size_t kMaxScriptLine = 32768;
// A line without its newline yet is handed over when no more input is waiting, as long as
// it could be the answer to a prompt or a key for INKEY$; a longer one waits for its end.
constexpr size_t kMaxPartialLine = 255;


// Reads what standard input has now into `held`: 1 when something came, 0 when nothing
// did (or the input is at its end, which a later read sees again), or a QDOS error.
int fill()
{
    if (!check_pend(STDIN_FILENO, 0)) return 0;
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : zkaperr();
    script_channel.input_ended = n == 0;
    script_channel.held.append(buf, static_cast<size_t>(n));
    return n > 0 ? 1 : 0;
}

// Drops a line longer than the machine can take, with a message, as far as it has come.
void skip_long_line()
{
    size_t nl = script_channel.held.find('\n');
    if (!script_channel.skipping && nl == std::string::npos && script_channel.held.size() >= kMaxScriptLine) {
        std::fprintf(stderr, "script line %ld is longer than %zu bytes: left out\n", script_channel.line_number, kMaxScriptLine);
        script_channel.skipping = true;
    }
    if (!script_channel.skipping) return;
    if (nl == std::string::npos) {
        script_channel.held.clear();
        return;
    }
    script_channel.held.erase(0, nl + 1);
    script_channel.skipping = false;
    ++script_channel.line_number;
}

// How many bytes of `held` may go to the machine now.
size_t ready_bytes()
{
    skip_long_line();
    size_t nl = script_channel.held.find('\n');
    if (nl != std::string::npos) return nl + 1;
    if (script_channel.skipping) return 0;
    if (script_channel.input_ended || script_channel.held.size() <= kMaxPartialLine) return script_channel.held.size();
    return 0;
}

}  // namespace

int script_read(void* /*priv*/, void* buf, int len)
{
    if (!script_channel.read_enabled) return 0;
    int got = 0;
    while (ready_bytes() == 0 || script_channel.held.find('\n') == std::string::npos) {
        got = fill();
        if (got <= 0) break;
    }
    size_t ready = ready_bytes();
    if (ready == 0) {
        if (got < 0) return got;
        // At the end of the input no command will ever come: end in order.
        if (script_channel.input_ended && script_channel.held.empty()) host_process.quit = 1;
        return QERR_NC;
    }
    size_t n = std::min(ready, static_cast<size_t>(len));
    std::memcpy(buf, script_channel.held.data(), n);
    for (size_t i = 0; i < n; ++i)
        if (script_channel.held[i] == '\n') ++script_channel.line_number;
    script_channel.held.erase(0, n);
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
        host_process.quit = 1;
        return QERR_NC;
    }
    if (n < 0) return zkaperr();
    return static_cast<int>(n);
}

int script_pend(void* /*priv*/)
{
    if (!script_channel.read_enabled) return QERR_NC;
    if (ready_bytes() == 0) fill();
    // The end of the input counts as ready, so that the reader comes and finds it.
    return ready_bytes() > 0 || (script_channel.input_ended && script_channel.held.empty()) ? 0 : QERR_NC;
}
