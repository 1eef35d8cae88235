// Closing idle QL-format media. A medium stays open (and its image locked) while channels are
// open on it and for a few seconds after the last one closed; then it is written back and let
// go, so that another program may use the image and changes made to it meanwhile are seen on
// the next access, which loads the header and map afresh.
#include "media/idle_release.h"

#include <ctime>

#include "host/drive_table.h"
#include "media/medium.h"

namespace {
constexpr long kIdleSeconds = 3;
}

void TestCloseDevs()
{
    const long now = static_cast<long>(std::time(nullptr));
    for (EMUDEV_t& d : drives) {
        if (!d.qname) continue;
        for (int di = 0; di < kDrives; ++di) {
            FLP_FCB* f = d.flpp[di];
            if (!f || d.Where[di] != kDriveQLImage) continue;
            if (f->file_count > 0 || f->lastclose == -1 || now - f->lastclose <= kIdleSeconds) continue;
            QFCloseImage(f);
            d.flpp[di] = nullptr;
        }
    }
}
