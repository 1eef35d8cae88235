// Host-directory drives: file channels and what the channel block holds of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdir/channel_block.h"

// The QDOS name stored in the channel (the part after MDV1_).
std::string chan_name(uint32_t ch);

// The channel's host control block, or nullptr.
HF_FCB* chan_fcb(uint32_t ch);

// Attaches f to the channel block (null detaches what is attached). The block holds a slot
// number, never a host address, and a slot counts only for the block it was given to, so a
// program that scribbles over a channel block cannot make the host follow a wild pointer.
void set_chan_fcb(uint32_t ch, HF_FCB* f);

// The 64 bytes FS.XINF delivers: mount point, device name, drive number, 1024-byte units
// with the total and free counts in them, the rest 0xFF.
void xinf_block(uint32_t ch, uint32_t total_k, uint32_t free_k, uint8_t* x);

// The channel's drive mount point ("" for a channel without a device).
std::string chan_mount(uint32_t ch);

// The host descriptor of the channel.
// It is kept with the channel's control block; the copy in the channel block is for QDOS
// programs that look, and is never used by the host.
int chan_fd(uint32_t ch);
void set_chan_fd(uint32_t ch, int fd);

// Back-end entry points used by the device layer.
int HOpenDF(uint32_t ch, const std::string& mount, std::string_view qname, int flags, bool create, int kind);
int32_t HDfLen(uint32_t ch);
void QHostIO(uint32_t ch, int op, int kind);
