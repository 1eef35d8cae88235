// The console of script mode as the QL sees it: standard input and output in the host's
// character set, and typed ahead no further than the line being read.
#pragma once

namespace zk {

// The byte callbacks of io_handle for the script console. `retry` is true when QDOS is
// repeating a call that came back not complete (the caller waits for input); `op` is the
// trap #3 operation.
void script_console_call(int op, bool retry);
int script_console_read(void* priv, void* buf, int len);
int script_console_write(void* priv, void* buf, int len);
int script_console_pend(void* priv);


}  // namespace zk
