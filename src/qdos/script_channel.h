// The script channel: the QL console on standard input and output (options -s and -p).
#pragma once

#include <string>

struct ScriptChannel {
    int read_enabled = 0;      // standard input may be read (set by the first trap #3)
    std::string held;          // input read from the host but not yet handed over
    bool input_ended = false;  // the last read found the end of standard input
    bool skipping = false;     // dropping the rest of a line that was too long
    long line_number = 1;
};

// The one script channel. A global because the trap #3 hook, reached from QDOS with no
// context, opens its input, and the console's I/O calls read it.
extern ScriptChannel script_channel;

// Its character set is settings.script_chars.
int script_read(void* priv, void* buf, int len);
int script_write(void* priv, void* buf, int len);
int script_pend(void* priv);
