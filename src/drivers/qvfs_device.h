// The QVFS device: host files by absolute path ("/etc/hostname", "XVFS_etc/hostname").
//
// Named pipes are byte streams served here. Ordinary files are file channels with headers,
// dates and positioning, served by the host file system's own input/output code; that code
// lives in a layer above the drivers and hands its routines over at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The file side of QVFS channels, given by the host file system.
struct QvfsFiles {
    // Resolves a path below "/" (without its leading "/") as the host directory devices do;
    // true when it names a file, or, with create, a place where one may be made.
    bool (*resolve)(std::string_view path, bool create, std::string& resolved);
    // Takes over an open descriptor of a regular file at the absolute path; nullptr when
    // it cannot (the descriptor is then still the caller's).
    void* (*open)(int fd, const std::string& path, int key);
    // One trap #3 operation (D0) on the registers.
    void (*io)(void* file, int op);
    // Closes the descriptor and releases the file.
    void (*close)(void* file);
};

void set_qvfs_files(const QvfsFiles& files);

// One open QVFS channel.
struct QVF_PRIV {
    int isdev = 0;          // 1: byte stream (named pipe); 0: file
    int fd = -1;            // the host descriptor of a byte stream
    void* file = nullptr;   // the host file system's state of a file channel
    bool written = false;   // a writer has sent the pipe something: its going is the end
};

// The longest name QVFS takes, and whether a name is one of its own.
constexpr uint32_t kQvfsMaxName = 4000;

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
