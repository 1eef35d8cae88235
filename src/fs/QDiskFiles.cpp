// Files and directories on QL-format media: opening, reading and closing channels of drives
// whose files live inside a QL floppy or hard-disk image.
//
// A file on such a medium starts with a 64-byte area for its header copy, so the channel
// position runs from 64 (first data byte) to the file's length including those 64 bytes; the
// header proper is the file's entry in its directory. A directory channel reads the
// directory file itself from its entry 1 on, 64 bytes per entry, which is what DIR and WDIR
// expect.
//
// Media are read here, not yet written: opens for a new or overwritten file, deletion and
// every operation that would change a file or its entry answer "read only".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/cpu.h"
#include "core/vm.h"
#include "drivers/driver.h"
#include "fs/emudev.h"
#include "fs/files.h"
#include "fs/hostfs.h"
#include "fs/qdisk.h"
#include "machine/config.h"
#include "machine/signals.h"

namespace {

EMUDEV_t* chan_device(uint32_t ch, int* drive)
{
    const int32_t dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    const uint32_t di = peek_w(ch + chan::kDrive);
    if (dev < 0 || dev >= kMaxDevices || di >= kDrives || !qdevs[dev].mountPoints[di]) return nullptr;
    *drive = static_cast<int>(di);
    return &qdevs[dev];
}

bool is_root(const FileNum& f) { return f.entrynum == 0 && f.file == root_number(); }

uint32_t position(uint32_t ch) { return peek_l(ch + chan::kPosition); }
uint32_t file_end(uint32_t ch) { return peek_l(ch + chan::kEnd); }
void set_position(uint32_t ch, uint32_t p) { poke_l(ch + chan::kPosition, p); }

// The sector holding the channel position and the offset of the position in it.
const uint8_t* sector_at(const HF_FCB* f, uint32_t pos, uint32_t* offset)
{
    *offset = pos % kSectorSize;
    return GetFileSector(f->fileNum, f->fileNum.entrynum, static_cast<int>(pos / kSectorSize));
}

// Block read of up to `want` bytes into emulated memory at addr. Bytes that would land in the
// ROM and I/O area below 0x20000 are passed over in the file; storing stops at the top of RAM.
// *count gets the bytes taken from the file; 0 when any byte came, else what stopped it.
int read_block(uint32_t ch, const HF_FCB* f, uint32_t addr, uint32_t want, uint32_t* count)
{
    addr &= kAddressMask;
    const uint32_t pos = position(ch), end = file_end(ch);
    const uint32_t top = static_cast<uint32_t>(RTOP);
    uint32_t n = std::min(want, pos < end ? end - pos : 0u);
    n = std::min(n, addr < top ? top - addr : 0u);
    uint32_t done = addr < kRamStart ? std::min(n, kRamStart - addr) : 0;
    const uint32_t stored_from = addr + done;
    int result = 0;
    while (done < n) {
        uint32_t off;
        const uint8_t* s = sector_at(f, pos + done, &off);
        if (!s) {
            result = Error;
            break;
        }
        const uint32_t chunk = std::min(n - done, kSectorSize - off);
        std::memcpy(mem() + addr + done, s + off, chunk);
        done += chunk;
    }
    if (addr + done > stored_from) ChangedMemory(stored_from, addr + done);
    set_position(ch, pos + done);
    *count = done;
    if (done > 0) return 0;
    if (result) return result;
    return want > 0 ? QERR_EF : 0;
}

// Line read: bytes one by one through the bus up to and including a newline, at most `want`.
int read_line(uint32_t ch, const HF_FCB* f, uint32_t addr, uint32_t want, uint32_t* count)
{
    uint32_t pos = position(ch);
    const uint32_t end = file_end(ch);
    uint32_t done = 0;
    int result = QERR_BO;
    while (done < want) {
        if (pos >= end) {
            result = QERR_EF;
            break;
        }
        uint32_t off;
        const uint8_t* s = sector_at(f, pos, &off);
        if (!s) {
            result = Error;
            break;
        }
        const uint8_t b = s[off];
        WriteByte(addr + done, b);
        ++done;
        ++pos;
        if (b == 10) {
            result = 0;
            break;
        }
    }
    set_position(ch, pos);
    *count = done;
    return result;
}

// FS.POSAB and FS.POSRE: target counted in data bytes.
void seek_to(uint32_t ch, int64_t target)
{
    const uint32_t len = file_end(ch) - kHeaderLen;
    if (target < 0) target = 0;
    if (target > len) {
        reg[0] = QERR_EF;
        target = len;
    }
    set_position(ch, static_cast<uint32_t>(target) + kHeaderLen);
    reg[1] = static_cast<int32_t>(target);
}

void medium_info()
{
    const uint8_t* h = curr_flpfcb->qdh;
    uint32_t info;
    if (curr_flpfcb->DiskType == qlwa)
        info = (load_be16(h + 0x2C) * 65536u + load_be16(h + 0x2A)) * load_be16(h + 0x22);
    else
        info = load_be16(h + 0x14) * 65536u + load_be16(h + 0x18);
    reg[1] = static_cast<int32_t>(info);
    const std::string name = medium_name();
    for (int i = 0; i < 10; ++i) WriteByte(areg(1) + i, static_cast<uint8_t>(name[i]));
    set_areg(1, areg(1) + 10);
}

void read_header(const HF_FCB* f)
{
    uint32_t n = static_cast<uint16_t>(reg[2]) & ~1u;
    n = std::clamp<uint32_t>(n, 4, kHeaderLen);
    uint8_t h[kHeaderLen] = {};
    if (is_root(f->fileNum)) {
        store_be32(h, root_flen() - kHeaderLen);
        if (n > 5) h[5] = 0xFF;
    } else {
        const uint8_t* e = GetFileHeader(f->fileNum, f->fileNum.entrynum);
        if (!e) {
            reg[0] = Error;
            return;
        }
        std::memcpy(h, e, kHeaderLen);
        const uint32_t len = load_be32(e);
        store_be32(h, len >= kHeaderLen ? len - kHeaderLen : 0);
    }
    for (uint32_t i = 0; i < n; ++i) WriteByte(areg(1) + i, h[i]);
    reg[1] = static_cast<int32_t>(n);
    set_areg(1, areg(1) + n);
}

}  // namespace

FLP_FCB* QFOpenDisk(uint32_t ch)
{
    int di;
    EMUDEV_t* d = chan_device(ch, &di);
    if (!d) return nullptr;
    if (!d->flpp[di]) d->flpp[di] = QFOpenImage(d->mountPoints[di], ZKD.strict_lock != 0);
    curr_flpfcb = d->flpp[di];
    return curr_flpfcb;
}

int QDiskOpen(uint32_t ch, int key)
{
    if (!QFOpenDisk(ch)) return QERR_NF;
    poke_l(ch + chan::kWriteDate, 0xFFFFFFFFu);
    // New files and overwriting need writing, which these media do not take yet.
    if (key != 0 && key != 1) return QERR_RO;
    int matched;
    const FileNum fn = FileNumber(chan_name(ch), false, &matched);
    if (fn.file == 0 || fn.entrynum < 1) return QERR_NF;
    int other_key;
    const int dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    if (FileAlreadyOpen(peek_w(ch + chan::kDrive), dev, fn, &other_key) && !(key == 1 && other_key == 1))
        return QERR_IU;
    chan_fcb(ch)->fileNum = fn;
    poke_w(ch + chan::kDirFlag, 0);
    ++curr_flpfcb->file_count;
    return 0;
}

int QDiskOpenDir(uint32_t ch)
{
    if (!QFOpenDisk(ch)) return QERR_NF;
    int matched;
    const FileNum fn = FileNumber(chan_name(ch), true, &matched);
    chan_fcb(ch)->fileNum = fn;
    // The channel is named after the directory it reads (empty for the root).
    poke_w(ch + chan::kNameLen, static_cast<uint32_t>(matched));
    poke_l(ch + chan::kWriteDate, 0xFFFFFFFFu);
    poke_w(ch + chan::kDirFlag, 1);
    ++curr_flpfcb->file_count;
    return 0;
}

int32_t QDiskLen(uint32_t ch)
{
    if (!QFOpenDisk(ch)) return -1;
    const FileNum& fn = chan_fcb(ch)->fileNum;
    return static_cast<int32_t>(qfLen(fn, fn.entrynum));
}

void QDiskIO(uint32_t ch, int op)
{
    const HF_FCB* f = chan_fcb(ch);
    if (!f || !QFOpenDisk(ch)) {
        reg[0] = QERR_FM;
        return;
    }
    if (static_cast<int32_t>(position(ch)) < 0) {
        reg[0] = QERR_EF;
        return;
    }
    reg[0] = 0;
    switch (op) {
    case 0x00:  // IO.PEND
        if (position(ch) >= file_end(ch)) reg[0] = QERR_EF;
        break;
    case 0x01: {  // IO.FBYTE
        const uint32_t pos = position(ch);
        if (pos >= file_end(ch)) {
            reg[0] = QERR_EF;
            break;
        }
        uint32_t off;
        const uint8_t* s = sector_at(f, pos, &off);
        if (!s) {
            reg[0] = Error;
            break;
        }
        reg[1] = static_cast<int32_t>((static_cast<uint32_t>(reg[1]) & ~0xFFu) | s[off]);
        set_position(ch, pos + 1);
        break;
    }
    case 0x02:    // IO.FLINE
    case 0x03: {  // IO.FSTRG
        uint32_t n;
        const uint32_t want = static_cast<uint16_t>(reg[2]);
        reg[0] = op == 0x02 ? read_line(ch, f, areg(1), want, &n) : read_block(ch, f, areg(1), want, &n);
        reg[1] = static_cast<int32_t>(n);
        set_areg(1, areg(1) + n);
        break;
    }
    case 0x40:  // FS.CHECK
    case 0x41:  // FS.FLUSH: nothing on the medium is changed by these channels
        break;
    case 0x42:  // FS.POSAB
        seek_to(ch, reg[1]);
        break;
    case 0x43:  // FS.POSRE
        seek_to(ch, static_cast<int64_t>(position(ch)) - kHeaderLen + reg[1]);
        break;
    case 0x45:  // FS.MDINF
        medium_info();
        break;
    case 0x47:  // FS.HEADR
        read_header(f);
        break;
    case 0x48: {  // FS.LOAD
        uint32_t n;
        reg[0] = read_block(ch, f, areg(1), static_cast<uint32_t>(reg[2]), &n);
        set_areg(1, areg(1) + n);
        break;
    }
    case 0x4C:  // FS.DATE: a date may be read, not set
        if (reg[1] < 0) {
            const uint8_t* e = is_root(f->fileNum) ? nullptr : GetFileHeader(f->fileNum, f->fileNum.entrynum);
            if (e) reg[1] = static_cast<int32_t>(load_be32(e + ((reg[2] & 0xFF) ? 60 : 52)));
            else reg[0] = is_root(f->fileNum) ? QERR_RO : Error;
        } else {
            reg[0] = QERR_RO;
        }
        break;
    case 0x4E:  // FS.VERS: the version may be read, not changed
        if (reg[1] == 0) {
            const uint8_t* e = is_root(f->fileNum) ? nullptr : GetFileHeader(f->fileNum, f->fileNum.entrynum);
            if (e) reg[1] = static_cast<int32_t>(load_be16(e + 56));
            else reg[0] = is_root(f->fileNum) ? QERR_RO : Error;
        } else {
            reg[0] = QERR_RO;
        }
        break;
    case 0x07:  // IO.SSTRG: writing nothing is no write
        if (static_cast<uint16_t>(reg[2]) == 0) reg[1] = 0;
        else reg[0] = QERR_RO;
        break;
    case 0x05:  // IO.SBYTE
    case 0x46:  // FS.HEADS
    case 0x49:  // FS.SAVE
    case 0x4B:  // FS.TRUNC
    case 0x4F:  // FS.XINF, not provided on these media yet
        reg[0] = QERR_RO;
        break;
    default:
        // Among them the screen operations that SuperBASIC's INPUT tries on any channel,
        // renaming and making directories.
        reg[0] = QERR_BP;
        break;
    }
}

void QDiskClose(uint32_t ch)
{
    if (!QFOpenDisk(ch)) return;
    if (--curr_flpfcb->file_count < 0) std::printf("file count<0 ?!?!?!?\n");
    curr_flpfcb->lastclose = static_cast<long>(std::time(nullptr));
}
