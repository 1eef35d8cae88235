// Medium-image channels as the directory driver opens, reads, closes and formats them.
#include "media/image_backend.h"

#include <string>

#include "drivers/directory_devices.h"
#include "host/drive_table.h"
#include "media/channel_io.h"
#include "media/files.h"
#include "media/reformat.h"
#include "qdos/abi.h"

namespace {

int open_image(uint32_t ch, const std::string& /*mount*/, int key, int /*kind*/)
{
    // Directory opens branch off here because image_open takes only the file keys 0 to 3; the
    // mount is not needed, as the channel block leads to the drive's medium.
    return key == qdos::kOpenDir ? image_open_dir(ch) : image_open(ch, key);
}

int remove_image(uint32_t ch, const std::string& /*mount*/) { return image_delete(ch); }

void io_on_image(uint32_t ch, int op, int /*kind*/) { image_io(ch, op); }

}  // namespace

bool image_kind(int kind) { return kind == kDriveQLImage; }

void register_image_backend()
{
    // Length, close and format are entered directly; open, remove and io go through the wrappers
    // above, which drop arguments the image functions do not take.
    add_directory_backend({.serves = image_kind, .open = open_image, .remove = remove_image, .length = image_length,
                           .io = io_on_image, .close = image_close, .format = image_reformat});
}
