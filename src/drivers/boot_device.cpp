// The BOOT device: the command given with -b or -s, as a read-only text.
//
// Every open starts reading the text from its beginning, so a QL program (or the ROM's own
// start-up, for the ROMs that open BOOT) can read it as often as it likes. Without a boot
// command the device does not exist and QDOS goes on to the other drivers.
#include <cstring>
#include <new>

#include "drivers/boot_device.h"
#include "drivers/device_names.h"
#include "drivers/stream_io.h"
#include "drivers/channel_names.h"
#include "host/settings.h"

static open_arg boot_par[1];

int boot_init(int /*drv*/, uint32_t /*linkage*/) { return 0; }

int boot_test(int /*drv*/, uint32_t name)
{
    if (!settings.boot_kind || settings.boot_command.empty()) return 0;
    return decode_name(name, &boot_name, boot_par);
}

int boot_open(int /*drv*/, void** priv)
{
    auto* b = new (std::nothrow) BOOT_PRIV{settings.boot_command.c_str(), str_read, boot_write, str_pend};
    if (!b) return QERR_OM;
    *priv = b;
    return 0;
}

void boot_close(int /*drv*/, void* priv) { delete static_cast<BOOT_PRIV*>(priv); }

void boot_io(int /*drv*/, void* priv)
{
    auto* b = static_cast<BOOT_PRIV*>(priv);
    io_handle(b->read, b->write, b->pend, b);
}

int str_read(void* p, void* buf, int n)
{
    auto* b = static_cast<BOOT_PRIV*>(p);
    int rest = 0;
    while (b->str_p[rest] && rest < n) ++rest;
    if (rest > 0) {
        std::memcpy(buf, b->str_p, static_cast<size_t>(rest));
        b->str_p += rest;
    }
    return rest;
}

int str_pend(void* p) { return *static_cast<BOOT_PRIV*>(p)->str_p ? 0 : QERR_EF; }

int boot_write(void* /*p*/, void* /*buf*/, int /*n*/) { return QERR_RO; }
