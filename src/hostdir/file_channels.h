// Host-directory drives: file channels and what the channel block holds of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/channel_block.h"

// The channel's drive mount point, or the QVFS directory of a channel opened by path ("" for
// a channel without a device).
std::string chan_mount(uint32_t ch);

// Back-end entry points used by the device layer.
int HOpenDF(uint32_t ch, const std::string& mount, std::string_view qname, int flags, bool create, int kind);
int32_t HDfLen(uint32_t ch);
void QHostIO(uint32_t ch, int op, int kind);
