// Host-directory drives: directory channels, deletion and renaming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/channel_block.h"

// Back-end entry points used by the device layer.
int QHOpenDir(uint32_t ch, int kind);
int HDelete(const std::string& mount, std::string_view qname, int kind);
int rename_file(uint32_t ch, int fd, std::string_view newname, int kind);
void rename_all_files(uint32_t ch, const std::string& mount, const std::string& rel);
