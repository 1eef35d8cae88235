// The back end of the directory devices whose drives are QL-format medium images.
#pragma once

// Whether a drive of this kind (EMUDEV_t::Where) is a medium image.
bool image_kind(int kind);
// Registers the back end with the directory driver.
void register_image_backend();
