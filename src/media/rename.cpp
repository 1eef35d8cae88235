// FS.RENAM on QL-format media. A floppy has one directory, so its rename rewrites the name in
// the file's entry. On a QLWA disk the name also says the directory (d_f lives in d when d
// exists), so a new name may move the entry to another directory: the entry is first added
// there and written, then cleared where it was, so that an interruption leaves the file
// listed twice rather than lost. A rename within one directory writes one sector; on a
// microdrive cartridge a second one, the copy of the file's header that starts its block 0.
#include "media/files.h"
#include "media/directories.h"
#include "media/rename.h"

#include <cctype>
#include <cstring>
#include <string>

#include "cpu/bus.h"
#include "media/medium.h"
#include "drivers/directory_devices.h"
#include "drivers/channel_block.h"
#include "host/drive_table.h"
#include "qdos/abi.h"
#include "qdos/errors.h"

namespace {

// The length of a directory-device drive prefix ("WIN1_") at the start of `name`, 0 when
// there is none; *dev and *drive (0-based) say which drive it names.
size_t drive_prefix(std::string_view name, int* dev, int* drive)
{
    for (int d = 0; d < kMaxDevices; ++d) {
        const char* q = drives[d].qname;
        if (!q) continue;
        const size_t n = std::strlen(q);
        if (n == 0 || name.size() < n + 2 || strncasecmp(name.data(), q, n) != 0) continue;
        const char digit = name[n];
        if (digit < '1' || digit > '0' + kDrives || name[n + 1] != '_') continue;
        *dev = d;
        *drive = digit - '1';
        return n + 2;
    }
    return 0;
}

void set_entry_name(uint8_t* e, std::string_view name)
{
    std::memset(e + 16, 0, chan::kMaxName);
    store_be16(e + 14, static_cast<uint32_t>(name.size()));
    std::memcpy(e + 16, name.data(), name.size());
}

// The cache sector that holds the entry `e`.
const uint8_t* sector_of(const uint8_t* e) { return e - (e - current_medium.fcb->buffer.data()) % kSectorSize; }

}  // namespace

int image_rename(uint32_t ch, std::string_view newname)
{
    HF_FCB* h = chan_fcb(ch);
    if (!h || !QFOpenDisk(ch)) return QERR_NF;
    const int dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    const int drive = static_cast<int>(peek_w(ch + chan::kDrive));
    int to_dev = dev, to_drive = drive;
    newname.remove_prefix(drive_prefix(newname, &to_dev, &to_drive));
    // A file stays on its medium: the new name may not name another drive.
    if (to_dev != dev || to_drive != drive) return QERR_NF;
    if (newname.empty() || newname.size() > chan::kMaxName || nul_in_qname(newname)) return QERR_BN;
    const int key = static_cast<int16_t>(peek_w(ch + chan::kKey));
    if (key == qdos::kOpenDir || peek_w(ch + chan::kDirFlag)) return QERR_BP;
    if (current_medium.fcb->readonly || key == qdos::kOpenShared) return QERR_RO;
    const FileNum fn = h->fileNum;
    if (fn.file == 0 || fn.entrynum < 1) return QERR_BP;
    const bool wa = current_medium.fcb->DiskType == qlwa;

    int matched;
    const FileNum other = FileNumber(newname, false, &matched);
    const bool itself = other.dir == fn.dir && other.entrynum == fn.entrynum;
    if (other.file != 0 && other.entrynum >= 1 && !itself) return QERR_EX;
    const FileNum target = wa ? FileNumber(newname, true, &matched) : FileNum{0, 0, 0};

    // What is pending goes out first, so that the writes below are the rename alone.
    FlushSectors();
    uint8_t* e = GetFileHeader(fn, fn.entrynum);
    if (!e) return current_medium.error ? current_medium.error : QERR_FM;
    if (e[5] == 0xFF) return QERR_BP;

    FileNum moved = fn;
    if (!wa || target.file == fn.dir) {
        set_entry_name(e, newname);
        RewriteHeader();
        if (const int err = WriteCachedSector(sector_of(e))) return err;
        // The QL's microdrive driver finds a file by the header at its start as well: that
        // copy takes the new name too. A file without a block 0 has no copy to mend.
        if (current_medium.fcb->DiskType == microdrive)
            if (uint8_t* first = GetFileSector(fn, fn.entrynum, 0)) {
                set_entry_name(first, newname);
                if (const int err = WriteCachedSector(first)) return err;
            }
    } else {
        uint8_t copy[kEntryLen];
        std::memcpy(copy, e, kEntryLen);
        set_entry_name(copy, newname);
        int n;
        const int err = image_new_entry(target, &n);
        if (err) {
            FlushSectors();
            return err;
        }
        uint8_t* ne = DirEntry(target.file, n);
        if (!ne) return current_medium.error ? current_medium.error : QERR_FM;
        std::memcpy(ne, copy, kEntryLen);
        PutSector(ne);
        if (const int ferr = FlushSectors()) return ferr;
        uint8_t* old = GetFileHeader(fn, fn.entrynum);
        if (!old) return current_medium.error ? current_medium.error : QERR_FM;
        std::memset(old, 0, kEntryLen);
        RewriteHeader();
        if (const int werr = WriteCachedSector(sector_of(old))) return werr;
        moved = FileNum{target.file, fn.file, n};
    }
    FlushSectors();

    // Every channel of the drive on this file follows it; this one takes the new name.
    if (dev >= 0 && dev < kMaxDevices && drive >= 0 && drive < kDrives)
        for (HF_FCB* f = drives[dev].fcbList[drive]; f; f = f->next)
            if (f->fileNum.dir == fn.dir && f->fileNum.entrynum == fn.entrynum && f->fileNum.file == fn.file)
                f->fileNum = moved;
    h->fileNum = moved;
    poke_w(ch + chan::kNameLen, static_cast<uint32_t>(newname.size()));
    for (size_t i = 0; i < newname.size(); ++i)
        poke_b(ch + chan::kName + static_cast<uint32_t>(i), static_cast<uint8_t>(newname[i]));
    return 0;
}
