// How large a host-directory drive is and how much room is left on it, as FS.XINF gives it.
#pragma once

#include <cstdint>
#include <string>

// Sizes in units of 1024 bytes. Toolkit II's DIR reads only the low word of each (and counts
// two sectors a unit), so both are held at most 65535, the largest such word.
struct DriveRoom {
    uint32_t total_k = 0, free_k = 0;
};

constexpr uint32_t kRoomLimitK = 0xFFFF;

// blocks of block_size bytes in 1024-byte units, at most kRoomLimitK.
uint32_t room_k(uint64_t blocks, uint64_t block_size);

// The host file system that holds the directory: its size and the room an ordinary user may
// still fill; 0 and 0 when the host cannot tell.
DriveRoom drive_room(const std::string& dir);
