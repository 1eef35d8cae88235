// The back end of the directory devices whose drives are host directories: the entry points
// the directory driver calls for their channels, and what a fork does to those channels.
#pragma once

// Whether a drive of this kind (EMUDEV_t::Where) is a host directory.
bool host_kind(int kind);
// Registers the back end with the directory driver.
void register_host_backend();
// In a child process right after a fork: host channels get descriptors of their own.
void fork_files();
// In the parent, just before the fork: where each host channel stands, for fork_files.
void note_file_positions();
