// FORMAT of an image drive: the medium made anew in place, as the QL's FORMAT does to a disk.
#pragma once
#include <cstdint>
#include <string_view>

// Makes the medium of drive `drive` (0-based) of device `dev` an empty one of the same kind
// and size named `name` (the part of FORMAT's name after the drive prefix). 0, with the new
// medium's free and total sectors, or a QDOS error: -9 while a file of the drive is open or
// the image is on another drive too, -20 for a read-only image, -16 when the image is no QL
// medium, -14 when the new one cannot be written.
int image_reformat(int dev, int drive, std::string_view name, uint32_t* good, uint32_t* total);
