// Renaming a file on a QL-format image drive (FS.RENAM).
#pragma once
#include <cstdint>
#include <string_view>

// Renames the file open on channel `ch` to `newname`, given as QDOS gives it: the drive
// prefix (FLP1_, WIN2_ ...) of the channel's own drive, or none, then the name. 0 or a QDOS
// error: -7 for another drive, -12 for a name too long or empty, -8 when a file of the new
// name exists, -20 on a read-only medium or channel, -15 on a directory.
int image_rename(uint32_t ch, std::string_view newname);
