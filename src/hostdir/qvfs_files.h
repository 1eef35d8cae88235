// Host files opened by absolute path (the QVFS device) served as directory-device files.
//
// The QVFS channel itself is a channel of the host driver framework, whose channel blocks
// have no room for a file channel's fields. Each such file keeps those fields on the host; for
// each call they are laid into a channel image in the private code area, where QDOS
// programs cannot write, the call runs on that image, and the fields are taken back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Resolves a path below "/" (without its leading "/") as the host directory devices do;
// true when it names a file, or, with create, a place where one may be made.
bool qvfs_resolve(std::string_view path, bool create, std::string& resolved);
// Takes over an open descriptor of a regular file at the absolute path; nullptr when it
// cannot (the descriptor is then still the caller's).
void* qvfs_open_file(int fd, const std::string& path, int key);
// One trap #3 operation (D0) on the registers.
void qvfs_file_io(void* file, int op);
// Closes the descriptor and releases the file.
void qvfs_close_file(void* file);
// The host directory of the QVFS file whose call is running on the channel image ch, with a
// trailing "/"; "" for any other channel.
std::string qvfs_dir(uint32_t ch);
