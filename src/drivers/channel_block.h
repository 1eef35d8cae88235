// The channel block of a directory-device channel, as both back ends (host directories and
// medium images) use it: its fields, the host control block attached to it, and the small
// host resources a channel holds.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cpu/bus.h"
#include "host/drive_table.h"
#include "qdos/abi.h"

// Identity of a file on a QL-format medium (directory file number, own number, entry index).
struct FileNum {
    int32_t dir = 0;
    int32_t file = 0;
    int32_t entrynum = 0;
};

// Host side of one open directory-device channel.
struct HF_FCB {
    HF_FCB* next = nullptr;  // link in the drive's fcbList
    uint32_t chan = 0;       // the channel block it belongs to
    int fd = -1;             // host descriptor of a host-directory channel
    off_t forkPos = 0;       // its position when the emulator last forked
    int mode = 0;
    FileNum fileNum;
    bool created = false;    // a file on an image that this channel's open made
    bool discard = false;    // ... to be deleted at close again (a MAKE_DIR that failed)
    char uxname[256] = {};   // host path relative to the drive's mount point
};

// Fields of a directory-device channel block (offsets from its start).
namespace chan {
constexpr uint32_t kDriver = 0x04;
constexpr uint32_t kAccessKey = 0x1C;   // byte
constexpr uint32_t kDriveId = 0x1D;     // byte
constexpr uint32_t kPosition = 0x20;
constexpr uint32_t kEnd = 0x24;
constexpr uint32_t kNameLen = 0x32;     // word
constexpr uint32_t kName = 0x34;        // 36 bytes
constexpr uint32_t kLink = 0x58;
constexpr uint32_t kWriteDate = 0x62;
constexpr uint32_t kKey = 0x66;         // word
constexpr uint32_t kDrive = 0x68;       // word, 0..7
constexpr uint32_t kDirFlag = 0x6A;     // word
constexpr uint32_t kOpenFlag = 0x6C;    // word
constexpr uint32_t kKind = 0x6E;        // word
constexpr uint32_t kMarker = 0x70;
constexpr uint32_t kDevIndex = 0x74;
constexpr uint32_t kHostFd = 0x78;
constexpr uint32_t kFcbHigh = 0x7C;
constexpr uint32_t kFcbLow = 0x8C;
constexpr uint32_t kMarkerValue = 0x28B07AE4;
constexpr uint32_t kMaxName = 36;
}  // namespace chan

constexpr uint32_t kHeaderLen = 64;
constexpr uint32_t kRamStart = qdos::kRamBase;  // host reads never store below this (ROM, I/O)
constexpr const char* kHeaderStore = ".-KAVO-";

// QDOS keeps a file's length with its 64-byte header in a signed long: a host file of 2 GB
// or more is shown as long as the largest length that fits, never as a wrapped number.
constexpr int64_t kMaxFileLength = 0x7FFFFFFF - kHeaderLen;
inline int64_t capped_length(int64_t size) { return size < 0 ? 0 : size > kMaxFileLength ? kMaxFileLength : size; }

// The QDOS name stored in the channel (the part after MDV1_).
std::string chan_name(uint32_t ch);

// The channel's host control block, or nullptr.
HF_FCB* chan_fcb(uint32_t ch);

// Attaches f to the channel block (null detaches what is attached). The block holds a slot
// number, never a host address, and a slot counts only for the block it was given to, so a
// program that scribbles over a channel block cannot make the host follow a wild pointer.
void set_chan_fcb(uint32_t ch, HF_FCB* f);

// The host descriptor of the channel.
// It is kept with the channel's control block; the copy in the channel block is for QDOS
// programs that look, and is never used by the host.
int chan_fd(uint32_t ch);
void set_chan_fd(uint32_t ch, int fd);

// The mount point of the channel's drive ("" for a channel without a device).
std::string chan_drive_mount(uint32_t ch);

// A QDOS name holding a NUL byte: the host would see it cut short, so it is a bad name.
bool nul_in_qname(std::string_view qname);

// The 64 bytes FS.XINF delivers: mount point, device name, drive number, 1024-byte units
// with the total and free counts in them, the rest 0xFF.
void xinf_block(uint32_t ch, uint32_t total_k, uint32_t free_k, uint8_t* x);

// An open host descriptor, closed when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { if (fd_ >= 0) ::close(fd_); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { int f = fd_; fd_ = -1; return f; }

private:
    int fd_;
};

// An open host directory stream.
class DirStream {
public:
    explicit DirStream(const std::string& path) : d_(::opendir(path.empty() ? "." : path.c_str())) {}
    // Takes over an open directory descriptor (closed here when it cannot be read).
    explicit DirStream(int fd) : d_(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && !d_) ::close(fd);
    }
    int fd() const { return d_ ? ::dirfd(d_) : -1; }
    ~DirStream() { if (d_) ::closedir(d_); }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    explicit operator bool() const { return d_ != nullptr; }
    const char* next()  // the next entry name, nullptr at the end
    {
        dirent* e = d_ ? ::readdir(d_) : nullptr;
        return e ? e->d_name : nullptr;
    }

private:
    DIR* d_;
};
