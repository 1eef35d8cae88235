// QL-format media images: the trap #3 operations on an open file.
#pragma once

#include <cstdint>

#include "media/medium.h"

// Input/output operation op, registers as QDOS passes them.
void image_io(uint32_t ch, int op);
