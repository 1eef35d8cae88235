// The control socket, until it is built: no socket is created and nothing is served.
#include "x11/xipc.h"

// The control socket is not built yet: no socket exists.
int init_ipc() { return -1; }
// The control socket is not built yet: there are no connections to serve.
void process_ipc() {}
// The control socket is not built yet: there is nothing to close.
void cleanup_ipc() {}
