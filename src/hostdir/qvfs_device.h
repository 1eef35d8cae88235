// The QVFS device: host files by absolute path ("/etc/hostname", "XVFS_etc/hostname").
//
// Named pipes are byte streams served here. Ordinary files are file channels with headers,
// dates and positioning, served by the host directories' own input/output code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/device_names.h"

// One open QVFS channel.
struct QVF_PRIV {
    int isdev = 0;          // 1: byte stream (named pipe); 0: file
    int fd = -1;            // the host descriptor of a byte stream
    void* file = nullptr;   // the host file system's state of a file channel
    bool written = false;   // a writer has sent the pipe something: its going is the end
};

// The longest name QVFS takes, and whether a name is one of its own.
constexpr uint32_t kQvfsMaxName = 4000;

// The device's name pattern (VFS_, which opens nothing: the test takes the names).
extern const NAME_PARS vfs_name;

// Registers the device with the driver framework.
void register_qvfs_device();

int qvf_init(int drv, uint32_t linkage);
int qvf_test(int drv, uint32_t name);
int qvf_open(int drv, void** priv);
void qvf_close(int drv, void* priv);
void qvf_io(int drv, void* priv);

int qvf_read(void* priv, void* buf, int len);
int qvf_write(void* priv, void* buf, int len);
int qvf_pend(void* priv);

// The host path (below "/", without the leading "/") a QVFS name stands for, or false when
// the name is not a QVFS name.
bool qvfs_path(std::string_view name, std::string& path);
