// Directory devices whose drives are host directories: the host control block of a channel,
// the channel-block fields the directory devices use, and the back end that maps QDOS file
// names onto host paths and keeps the QDOS headers of host files in ".-KAVO-" stores.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/vm.h"
#include "machine/kavo_cfg.h"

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
constexpr uint32_t kRamStart = 0x20000;  // host reads never store below this (ROM, I/O)
constexpr const char* kHeaderStore = ".-KAVO-";

// QDOS keeps a file's length with its 64-byte header in a signed long: a host file of 2 GB
// or more is shown as long as the largest length that fits, never as a wrapped number.
constexpr int64_t kMaxFileLength = 0x7FFFFFFF - kHeaderLen;
inline int64_t capped_length(int64_t size) { return size < 0 ? 0 : size > kMaxFileLength ? kMaxFileLength : size; }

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

// Host entries that QDOS never sees: ".", "..", and the header store.
bool hidden_entry(const char* name);
// Host names compared as the drive kind says: exactly on kind 0, ignoring case otherwise.
bool same_name(std::string_view a, std::string_view b, int kind);
// A QDOS name holding a NUL byte: the host would see it cut short, so it is a bad name.
bool nul_in_qname(std::string_view qname);

// The QDOS name stored in the channel (the part after MDV1_).
std::string chan_name(uint32_t ch);
// The channel's host control block, or nullptr.
HF_FCB* chan_fcb(uint32_t ch);
// Attaches f to the channel block (null detaches what is attached). The block holds a slot
// number, never a host address, and a slot counts only for the block it was given to, so a
// program that scribbles over a channel block cannot make the host follow a wild pointer.
void set_chan_fcb(uint32_t ch, HF_FCB* f);
// The 64 bytes FS.XINF delivers: mount point, device name, drive number, 1024-byte units
// with the total and free counts in them, the rest 0xFF.
void xinf_block(uint32_t ch, uint32_t total_k, uint32_t free_k, uint8_t* x);
// The channel's drive mount point ("" for a channel without a device).
std::string chan_mount(uint32_t ch);
// The host descriptor of the channel.
// It is kept with the channel's control block; the copy in the channel block is for QDOS
// programs that look, and is never used by the host.
int chan_fd(uint32_t ch);
void set_chan_fd(uint32_t ch, int fd);

// Path joining: a mount point and a relative path; two relative parts.
std::string qaddpath(std::string_view mount, std::string_view rel);
std::string addpath(std::string_view a, std::string_view b);
std::string getpath(std::string_view p);  // before the last "/", "" if none
std::string getname(std::string_view p);  // after the last "/", the whole if none

// Whether the relative path rel stays inside the mount point: no empty, "." or ".."
// component, no header store named by it, and the part of it that exists resolves (symbolic
// links followed) to the mount point or below it.
bool inside_mount(const std::string& mount, const std::string& rel);

// A QDOS name that spells a way out of the drive whatever the host holds: a leading "/",
// an empty, "." or ".." level between "/" separators. Such names are refused as bad
// parameters before any lookup.
bool unsafe_qname(std::string_view qname);

// Name lookup. `where` receives the relative path found.
bool match(const std::string& mount, std::string& where, std::string_view rest, bool isdir, bool create, int kind);
bool uxLookupFile(const std::string& mount, std::string_view qname, std::string& rel, bool create, int kind);
bool uxLookupDir(const std::string& mount, std::string_view qname, std::string& rel, int kind);

// The 64-byte QDOS file header of a host file (name fields left to the caller).
void QHFillHeader(uint8_t* h, bool byPath, const std::string& rel, const std::string& mount, uint32_t ch, int kind);
// Header store operations on the store of rel's directory.
void setheader(const std::string& mount, const std::string& rel, const uint8_t* h, int kind);
void deleteheader(const std::string& mount, const std::string& rel, int kind);
bool FillXH(int storeFd, std::string_view hostname, uint8_t* h, int kind);

// Back-end entry points used by the device layer.
int HOpenDF(uint32_t ch, const std::string& mount, std::string_view qname, int flags, bool create, int kind);
int32_t HDfLen(uint32_t ch);
void QHostIO(uint32_t ch, int op, int kind);
int QHOpenDir(uint32_t ch, int kind);
int HDelete(const std::string& mount, std::string_view qname, int kind);
int rename_file(uint32_t ch, int fd, std::string_view newname, int kind);
void rename_all_files(uint32_t ch, const std::string& mount, const std::string& rel);
