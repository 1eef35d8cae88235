/*
 * Converts the host file system's block counts, read through a descriptor of the mount point, into
 * capped units.
 */
#include "hostdir/drive_room.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

#include "hostdir/beneath.h"

uint32_t room_k(uint64_t blocks, uint64_t block_size)
{
    // Dividing first detects a product that would wrap and look small; a zero block size skips the
    // division.
    if (block_size && blocks > std::numeric_limits<uint64_t>::max() / block_size) return kRoomLimitK;
    return static_cast<uint32_t>(std::min<uint64_t>(blocks * block_size / 1024, kRoomLimitK));
}

DriveRoom drive_room(const std::string& dir)
{
    MountRoot root(dir);
    struct statvfs st {};
    if (!root || ::fstatvfs(root.fd(), &st) != 0) return {};
    return {room_k(st.f_blocks, st.f_frsize), room_k(st.f_bavail, st.f_frsize)};
}
