// Host-directory drives: the QDOS file headers of host files and the header store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/channel_block.h"

// The 64-byte QDOS file header of a host file (name fields left to the caller).
void QHFillHeader(uint8_t* h, bool byPath, const std::string& rel, const std::string& mount, uint32_t ch, int kind);

// Header store operations on the store of rel's directory.
void setheader(const std::string& mount, const std::string& rel, const uint8_t* h, int kind);
void deleteheader(const std::string& mount, const std::string& rel, int kind);
bool FillXH(int storeFd, std::string_view hostname, uint8_t* h, int kind);
