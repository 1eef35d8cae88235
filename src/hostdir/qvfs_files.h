// Host files opened by absolute path (the QVFS device) served as directory-device files.
//
// The QVFS channel itself belongs to the host driver framework, whose channel blocks have
// no room for a file channel's fields. Each such file keeps those fields on the host; for
// each call they are laid into a channel image in the private code area, where QDOS
// programs cannot write, the call runs on that image, and the fields are taken back.
#pragma once

#include <cstdint>
#include <string>

// Hands the QVFS device its file routines (at start-up).
void register_qvfs_files();
// The host directory of the QVFS file whose call is running on the channel image ch, with a
// trailing "/"; "" for any other channel.
std::string qvfs_dir(uint32_t ch);
