// The control socket through which other local programs steer a running emulator.
#pragma once

int init_ipc();
void process_ipc();
void cleanup_ipc();
