// Files and directories on QL-format media: opening, creating, deleting and closing channels
// of drives whose files live inside a QL floppy or hard-disk image.
//
// A file on such a medium starts with a 64-byte area for its header copy, so the channel
// position runs from 64 (first data byte) to the file's length including those 64 bytes; the
// header proper is the file's entry in its directory. A directory channel reads the
// directory file itself from its entry 1 on, 64 bytes per entry, which is what DIR and WDIR
// expect.
//
// Every creation, deletion and close writes the whole medium back, so the image is
// consistent whenever QDOS is not in the middle of an operation on it.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "media/files.h"
#include "qdos/abi.h"
#include "media/directories.h"
#include "hw/clock.h"
#include "host/drive_table.h"
#include "drivers/directory_devices.h"
#include "drivers/channel_block.h"
#include "media/mdv_image.h"
#include "media/medium.h"
#include "host/settings.h"
#include "hw/zx8302.h"

namespace {

EMUDEV_t* chan_device(uint32_t ch, int* drive)
{
    const int32_t dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    const uint32_t di = peek_w(ch + chan::kDrive);
    if (dev < 0 || dev >= kMaxDevices || di >= kDrives || !drives[dev].mountPoints[di]) return nullptr;
    *drive = static_cast<int>(di);
    return &drives[dev];
}

long now() { return static_cast<long>(std::time(nullptr)); }

// Whether the image at `path` is open on a drive already. Two drives on one image would each
// keep a map of their own and write them over each other. The lock would refuse the second
// drive too (it belongs to the descriptor, not the process), but only an image opened for
// writing is locked, and this says which drive has it.
bool open_elsewhere(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    for (const EMUDEV_t& d : drives)
        for (const FLP_FCB* f : d.flpp)
            if (f && f->hostDev == static_cast<uint64_t>(st.st_dev) && f->hostIno == static_cast<uint64_t>(st.st_ino))
                return true;
    return false;
}

// A floppy file's number is its entry index, and the map holds it in 12 bits.
constexpr int kMaxFloppyEntries = 0x1000;

bool blank(const uint8_t* e, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (e[i]) return false;
    return true;
}

// Index of the first unused entry of a directory of `entries` entries (floppies: all 64 bytes
// zero; QLWA: the length long zero), `entries` when there is none, -1 when a sector of the
// directory cannot be read.
int free_entry(int dir, int entries)
{
    const bool wa = current_medium.fcb->DiskType == qlwa;
    for (int i = 1; i < entries; ++i) {
        const uint8_t* e = DirEntry(dir, i);
        if (!e) return -1;
        if (wa ? load_be32(e) == 0 : blank(e, kEntryLen)) return i;
    }
    return entries;
}

// Makes room for entry n of directory `dir` (file number `dir`, entry `dirfn` in its parent
// for a QLWA subdirectory): a new entry past the end either fits the directory's last block
// or group, or takes a new one whose first sector is cleared. The entry itself is cleared.
int clear_entry(const FileNum& dirfn, int n)
{
    const int per_unit = sectors_per_block() * (kSectorSize / kEntryLen);
    const FileNum owner{0, dirfn.file, dirfn.entrynum};
    if (n % per_unit == 0 && n != 0) {
        // Room is needed for the directory's new block and the new file's first one, or the
        // directory would take the last block for an entry whose file then finds none.
        if (free_sectors() < 2 * sectors_per_block()) return QERR_DF;
        uint8_t* s = GetFreeBlock(owner, n, n / per_unit);
        if (!s) return current_medium.error == QERR_DF ? QERR_DF : QERR_NF;
        std::memset(s, 0, kSectorSize);
        MarkDirSector(s);
        PutSector(s);
        return 0;
    }
    uint8_t* e = DirEntry(dirfn.file, n);
    if (!e) return QERR_NF;
    std::memset(e, 0, kEntryLen);
    PutSector(e);
    return 0;
}

// Sets the length of a directory to `len` bytes: the medium header for the root, else the
// directory's own entry in its parent.
int set_dir_length(const FileNum& dirfn, uint32_t len)
{
    uint8_t* h = current_medium.fcb->qdh;
    if (is_root(dirfn)) {
        if (current_medium.fcb->DiskType == qlwa) {
            store_be32(h + 0x36, len);
        } else {
            store_be16(h + 0x22, (len - kEntryLen) / kSectorSize);
            store_be16(h + 0x24, (len - kEntryLen) % kSectorSize + kEntryLen);
        }
        PutSector(h);
        return 0;
    }
    uint8_t* e = GetFileHeader(dirfn, dirfn.entrynum);
    if (!e) return QERR_NF;
    store_be32(e, len);
    RewriteHeader();
    PutSector(h);
    return 0;
}

// Writes the new file's entry: length 64 (the header area alone), its name, and the current
// QL time as update and backup date. On QLWA media the word at 58 is its first group.
int write_entry(const FileNum& fn, const std::string& name, uint32_t date)
{
    uint8_t* e = DirEntry(fn.dir, fn.entrynum);
    if (!e) return QERR_NF;
    std::memset(e, 0, kEntryLen);
    store_be32(e, kEntryLen);
    const size_t n = std::min<size_t>(name.size(), chan::kMaxName);
    store_be16(e + 14, static_cast<uint32_t>(n));
    std::memcpy(e + 16, name.data(), n);
    store_be32(e + 52, date);
    store_be32(e + 60, date);
    if (current_medium.fcb->DiskType == qlwa) store_be16(e + 58, static_cast<uint32_t>(fn.file));
    PutSector(e);
    return 0;
}

// The first unused entry of the directory `dirfn` (as FileNumber gives a directory), or its
// end: *n gets its index, *entries the entries the directory holds now; 0 or a QDOS error.
int unused_entry(const FileNum& dirfn, int* n, int* entries)
{
    uint32_t dir_len = root_flen();
    if (!is_root(dirfn)) {
        const uint8_t* e = GetFileHeader(dirfn, dirfn.entrynum);
        if (!e) return QERR_NF;
        dir_len = load_be32(e);
    }
    if (dir_len < kEntryLen || dir_len % kEntryLen != 0) return QERR_FM;
    // A directory whose chain loops holds no more entries than its different groups do.
    *entries = static_cast<int>(dir_entry_count(dirfn.file, dir_len));
    if (*entries < 1) return QERR_FM;
    *n = free_entry(dirfn.file, *entries);
    return *n < 0 ? QERR_NF : 0;
}

// Entry n of the directory for a new file: at its end the directory grows by one cleared entry.
int take_entry(const FileNum& dirfn, int n, int entries)
{
    if (n != entries) return 0;
    if (const int err = clear_entry(dirfn, n)) return err;
    return set_dir_length(dirfn, static_cast<uint32_t>(n + 1) * kEntryLen);
}

// Creates `name` in the directory the name leads to (floppies: the one directory). On success
// *out identifies the new, empty file.
int create_file(const std::string& name, uint32_t date, FileNum* out)
{
    FLP_FCB* f = current_medium.fcb;
    const bool wa = f->DiskType == qlwa;
    int matched;
    const FileNum dirfn = wa ? FileNumber(name, true, &matched) : FileNum{0, 0, 0};
    if (free_sectors() == 0) return QERR_DF;
    int n, entries;
    if (const int err = unused_entry(dirfn, &n, &entries)) return err;
    // A cartridge's block headers mark the map with file number 0x80.
    if (!wa && n >= (f->DiskType == microdrive ? kMdvMaxFiles : kMaxFloppyEntries)) return QERR_DF;
    if (const int err = take_entry(dirfn, n, entries)) return err;
    FileNum fn{dirfn.file, n, n};
    uint8_t* first;
    if (wa) {
        const int g = TakeFreeGroup();
        if (g < 0) return QERR_DF;
        fn.file = g;
        first = GetSector(g * sectors_per_block(), fn, n);
    } else {
        // Blocks the map still gives this entry's number belong to a file whose deletion was
        // cut short: they are freed before the new file takes its first.
        KillFileTail(fn, n, 0);
        first = GetFreeBlock(fn, n, 0);
    }
    if (!first) return current_medium.error == QERR_DF ? QERR_DF : QERR_NF;
    std::memset(first, 0, kEntryLen);
    PutSector(first);
    if (const int err = write_entry(fn, name, date)) return err;
    *out = fn;
    return 0;
}

// Overwrite: the file keeps its first block or group and its entry, with length 64.
void empty_file(const FileNum& fn)
{
    uint8_t* e = GetFileHeader(fn, fn.entrynum);
    if (!e) return;
    store_be32(e, kEntryLen);
    RewriteHeader();
    KillFileTail(fn, fn.entrynum, 1);
}

// Whether the directory `dir` of `len` bytes holds no file; false when it cannot be read.
bool directory_empty(int dir, uint32_t len)
{
    const uint32_t entries = dir_entry_count(dir, len);
    for (uint32_t i = 1; i < entries; ++i) {
        const uint8_t* e = DirEntry(dir, static_cast<int>(i));
        if (!e) return false;
        if (load_be32(e) != 0) return false;
    }
    return true;
}

// QDOS names compare with bit 5 ignored.
bool name_starts_with(const uint8_t* e, const std::string& prefix)
{
    const size_t n = load_be16(e + 14);
    if (n <= prefix.size() || n > chan::kMaxName) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (((e[16 + i] ^ static_cast<uint8_t>(prefix[i])) & ~0x20) != 0) return false;
    return true;
}

// Moves the files of the new directory's parent whose names begin with the directory's name
// and "_" into it: what was d_x beside d is now inside d, as the name already said. Each is
// first added to the new directory and written, then cleared in the parent, so that an
// interruption leaves the file listed twice (which the next open refuses to write to) rather
// than not at all. Open files stay where they are.
void adopt_files(const FileNum& dirfn, const FileNum& parent, const std::string& name, int drive, int dev)
{
    const std::string prefix = name + "_";
    uint32_t parent_len = root_flen();
    if (!is_root(parent)) {
        const uint8_t* pe = GetFileHeader(parent, parent.entrynum);
        if (!pe) return;
        parent_len = load_be32(pe);
    }
    const uint32_t entries = dir_entry_count(dirfn.dir, parent_len);
    for (uint32_t i = 1; i < entries; ++i) {
        if (static_cast<int>(i) == dirfn.entrynum) continue;
        uint8_t* e = DirEntry(dirfn.dir, static_cast<int>(i));
        if (!e) return;
        if (load_be32(e) == 0 || !name_starts_with(e, prefix)) continue;
        const FileNum moving{dirfn.dir, static_cast<int>(load_be16(e + 58)), static_cast<int>(i)};
        if (FileAlreadyOpen(drive, dev, moving, nullptr)) continue;
        uint8_t copy[kEntryLen];
        std::memcpy(copy, e, kEntryLen);
        // Room in the new directory, as a creation makes it.
        const uint8_t* de = GetFileHeader(dirfn, dirfn.entrynum);
        if (!de) return;
        const uint32_t dlen = load_be32(de);
        const int n = static_cast<int>(dlen / kEntryLen);
        if (clear_entry(dirfn, n) != 0) return;
        if (set_dir_length(dirfn, static_cast<uint32_t>(n + 1) * kEntryLen) != 0) return;
        uint8_t* ne = DirEntry(dirfn.file, n);
        if (!ne) return;
        std::memcpy(ne, copy, kEntryLen);
        PutSector(ne);
        FlushSectors();
        uint8_t* old = DirEntry(dirfn.dir, static_cast<int>(i));
        if (!old) return;
        std::memset(old, 0, kEntryLen);
        PutSector(old);
        WriteCachedSector(old - (old - current_medium.fcb->buffer.data()) % kSectorSize);
    }
}

}  // namespace

int image_new_entry(const FileNum& dirfn, int* n)
{
    int i, entries;
    if (const int err = unused_entry(dirfn, &i, &entries)) return err;
    if (const int err = take_entry(dirfn, i, entries)) return err;
    *n = i;
    return 0;
}

namespace {

int make_dir(uint32_t ch)
{
    FLP_FCB* f = current_medium.fcb;
    // The floppy formats have one directory and no way to hold another.
    if (f->DiskType != qlwa) return QERR_NI;
    HF_FCB* h = chan_fcb(ch);
    if (!h) return QERR_NO;
    const int key = static_cast<int16_t>(peek_w(ch + chan::kKey));
    if (f->readonly || key == qdos::kOpenShared || key == qdos::kOpenDir) return QERR_RO;
    const FileNum fn = h->fileNum;
    if (fn.entrynum < 1 || is_root(fn)) return QERR_IU;
    uint8_t* e = GetFileHeader(fn, fn.entrynum);
    if (!e) return current_medium.error ? current_medium.error : QERR_FM;
    if (e[5] == 0xFF) return QERR_EX;
    // Only an empty file becomes a directory: its data would read as entries.
    if (load_be32(e) != kEntryLen) return QERR_IU;
    // The directory the new one is in, found while the new one is still a plain file that
    // the search for a directory passes over.
    const std::string name = chan_name(ch);
    int matched;
    const FileNum parent = FileNumber(name, true, &matched);
    if (parent.file != fn.dir) return QERR_FM;
    e = GetFileHeader(fn, fn.entrynum);
    if (!e) return current_medium.error ? current_medium.error : QERR_FM;
    e[5] = 0xFF;
    std::memset(e + 6, 0, 8);  // no data space or extra information for a directory
    RewriteHeader();
    FlushSectors();
    const int dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    adopt_files(fn, parent, name, static_cast<int>(peek_w(ch + chan::kDrive)), dev);
    FlushSectors();
    // The channel now reads the directory and takes no writes.
    poke_w(ch + chan::kDirFlag, 1);
    poke_l(ch + chan::kWriteDate, 0xFFFFFFFFu);
    return 0;
}

}  // namespace

int image_make_dir(uint32_t ch)
{
    const int err = make_dir(ch);
    // MAKE_DIR makes the file first and then asks for the directory: a file that its open
    // made for that goes again when the channel closes, if it is still empty then.
    HF_FCB* h = chan_fcb(ch);
    if (err && h && h->created) h->discard = true;
    return err;
}

void RewriteHeader()
{
    FLP_FCB* f = current_medium.fcb;
    if (!f || !f->lastSector) return;
    PutSector(f->lastSector);
    f->lastSector = nullptr;
}

FLP_FCB* QFOpenDisk(uint32_t ch)
{
    int di;
    EMUDEV_t* d = chan_device(ch, &di);
    if (!d) return nullptr;
    if (!d->flpp[di]) {
        if (open_elsewhere(d->mountPoints[di])) {
            std::fprintf(stderr, "could not lock file/device: %s is in use on another drive\n", d->mountPoints[di]);
            return nullptr;
        }
        std::string drive = d->qname;
        for (char& c : drive) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        drive += std::to_string(di + 1);
        d->flpp[di] = QFOpenImage(d->mountPoints[di], true, drive.c_str());
    }
    current_medium.fcb = d->flpp[di];
    return current_medium.fcb;
}

namespace {

// After an open or a deletion that failed, a medium with no channel open on it is written
// back and let go at once: nothing holds it, and another program may want the image now.
int let_go_if_unused(uint32_t ch, int err)
{
    int di;
    EMUDEV_t* d = err ? chan_device(ch, &di) : nullptr;
    FLP_FCB* f = d ? d->flpp[di] : nullptr;
    if (!f || f->file_count > 0) return err;
    QFCloseImage(f);
    d->flpp[di] = nullptr;
    if (current_medium.fcb == f) current_medium.fcb = nullptr;
    return err;
}

int open_file(uint32_t ch, int key)
{
    if (key < qdos::kOpenOld || key > qdos::kOpenOverwrite) return QERR_BP;
    if (!QFOpenDisk(ch)) return QERR_NF;
    poke_l(ch + chan::kWriteDate, 0xFFFFFFFFu);
    const bool may_exist = key != qdos::kOpenNew, may_create = key == qdos::kOpenNew || key == qdos::kOpenOverwrite;
    const std::string name = chan_name(ch);
    int matched;
    FileNum fn = FileNumber(name, false, &matched);
    bool directory = false, created = false;
    if (fn.file != 0 && fn.entrynum >= 1) {
        if (!may_exist) return QERR_EX;
        int other_key;
        const int dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
        if (FileAlreadyOpen(peek_w(ch + chan::kDrive), dev, fn, &other_key) &&
            !(key == qdos::kOpenShared && other_key == qdos::kOpenShared))
            return QERR_IU;
        const uint8_t* e = GetFileHeader(fn, fn.entrynum);
        directory = e && e[5] == 0xFF;
        if (key == qdos::kOpenOverwrite) {
            if (current_medium.fcb->readonly) return QERR_RO;
            if (!e) return QERR_NF;
            // A directory is emptied only by deleting what it holds.
            if (directory) return QERR_IU;
            empty_file(fn);
            FlushSectors();
        }
    } else {
        if (!may_create) return QERR_NF;
        if (current_medium.fcb->readonly) return QERR_RO;
        const uint32_t date = ReadQlClock();
        const int err = create_file(name, date, &fn);
        // What was changed before a failure is written back too: the map and the directory
        // must agree on the medium.
        FlushSectors();
        if (err) return err;
        poke_l(ch + chan::kWriteDate, date);
        created = true;
    }
    chan_fcb(ch)->fileNum = fn;
    chan_fcb(ch)->created = created;
    // A directory opened as a file reads as a directory does and takes no writes, which
    // would overwrite its entries.
    poke_w(ch + chan::kDirFlag, directory ? 1 : 0);
    ++current_medium.fcb->file_count;
    return 0;
}

int open_dir(uint32_t ch)
{
    if (!QFOpenDisk(ch)) return QERR_NF;
    int matched;
    const FileNum fn = FileNumber(chan_name(ch), true, &matched);
    chan_fcb(ch)->fileNum = fn;
    // The channel is named after the directory it reads (empty for the root).
    poke_w(ch + chan::kNameLen, static_cast<uint32_t>(matched));
    poke_l(ch + chan::kWriteDate, 0xFFFFFFFFu);
    poke_w(ch + chan::kDirFlag, 1);
    ++current_medium.fcb->file_count;
    return 0;
}

// Deletes the file `fn` of the current (writable) medium: its entry, then its blocks or groups.
int remove_file(const FileNum& fn)
{
    // Whatever is pending goes out first; then the entry is cleared on the medium before the
    // groups it held are freed, so that an interruption leaves either the file or its groups
    // lost, never both a file and a free chain that hold the same group.
    FlushSectors();
    uint8_t* e = GetFileHeader(fn, fn.entrynum);
    if (!e) return 0;
    if (e[5] == 0xFF) {
        // A directory goes once it holds nothing.
        const uint32_t len = load_be32(e);
        if (!directory_empty(fn.file, len)) return QERR_IU;
        e = GetFileHeader(fn, fn.entrynum);
        if (!e) return 0;
    }
    std::memset(e, 0, kEntryLen);
    RewriteHeader();
    WriteCachedSector(e - (e - current_medium.fcb->buffer.data()) % kSectorSize);
    if (current_medium.fcb->DiskType == qlwa) ReleaseChain(fn.file);
    else KillFileTail(fn, fn.entrynum, 0);
    WriteBlock0();
    FlushSectors();
    current_medium.fcb->lastclose = now();
    return 0;
}

int delete_file(uint32_t ch)
{
    if (!QFOpenDisk(ch)) return QERR_NF;
    int matched;
    const FileNum fn = FileNumber(chan_name(ch), false, &matched);
    if (fn.file == 0 || fn.entrynum < 1) return QERR_NF;
    const int dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    if (FileAlreadyOpen(peek_w(ch + chan::kDrive), dev, fn, nullptr)) return QERR_IU;
    if (current_medium.fcb->readonly) return QERR_RO;
    return remove_file(fn);
}

}  // namespace

int image_open(uint32_t ch, int key) { return let_go_if_unused(ch, open_file(ch, key)); }
int image_open_dir(uint32_t ch) { return let_go_if_unused(ch, open_dir(ch)); }
int image_delete(uint32_t ch) { return let_go_if_unused(ch, delete_file(ch)); }

namespace {

// A cartridge file begins with a copy of its header, as the QL's own microdrive driver keeps
// it: the entry `e` (in its directory sector) goes into the first 64 bytes of block 0, which
// zk never reads as data.
void copy_header_to_file(const FileNum& fn, const uint8_t* e)
{
    uint8_t h[kEntryLen];
    std::memcpy(h, e, kEntryLen);
    if (uint8_t* s = GetFileSector(fn, fn.entrynum, 0)) {
        std::memcpy(s, h, kEntryLen);
        PutSector(s);
    }
}

}  // namespace

int32_t image_length(uint32_t ch)
{
    if (!QFOpenDisk(ch)) return -1;
    const FileNum& fn = chan_fcb(ch)->fileNum;
    return static_cast<int32_t>(qfLen(fn, fn.entrynum));
}

void image_close(uint32_t ch)
{
    if (!QFOpenDisk(ch)) return;
    const HF_FCB* f = chan_fcb(ch);
    const int key = static_cast<int16_t>(peek_w(ch + chan::kKey));
    const uint32_t written = peek_l(ch + chan::kWriteDate);
    const uint8_t* made = f && f->discard && !current_medium.fcb->readonly ? GetFileHeader(f->fileNum, f->fileNum.entrynum) : nullptr;
    if (made && load_be32(made) == kEntryLen) {
        remove_file(f->fileNum);
    } else if (f && key != qdos::kOpenShared && key != qdos::kOpenDir && !peek_w(ch + chan::kDirFlag) &&
               written != 0xFFFFFFFFu) {
        if (uint8_t* e = GetFileHeader(f->fileNum, f->fileNum.entrynum)) {
            store_be32(e + 52, written);
            RewriteHeader();
            if (current_medium.fcb->DiskType == microdrive) copy_header_to_file(f->fileNum, e);
        } else {
            std::printf("Header not found?!?\n");
        }
    }
    if (!current_medium.fcb->readonly) FlushSectors();
    if (--current_medium.fcb->file_count < 0) std::printf("file count<0 ?!?!?!?\n");
    current_medium.fcb->lastclose = now();
}
