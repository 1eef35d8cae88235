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
    return key == qdos::kOpenDir ? QDiskOpenDir(ch) : QDiskOpen(ch, key);
}

int remove_image(uint32_t ch, const std::string& /*mount*/) { return QDiskDelete(ch); }

void image_io(uint32_t ch, int op, int /*kind*/) { QDiskIO(ch, op); }

}  // namespace

bool image_kind(int kind) { return kind == kDriveQLImage; }

void register_image_backend()
{
    add_directory_backend({.serves = image_kind, .open = open_image, .remove = remove_image, .length = QDiskLen,
                           .io = image_io, .close = QDiskClose, .format = QDiskReformat});
}
