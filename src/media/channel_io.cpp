// Input and output on channels of QL-format media: reading and writing at the channel
// position, positioning, the file's header in its directory entry, truncation, dates and
// versions, and what the medium says about itself.
#include <algorithm>
#include <cstring>

#include "qdos/abi.h"
#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "media/files.h"
#include "media/channel_io.h"
#include "media/directories.h"
#include "drivers/channel_block.h"
#include "media/medium.h"
#include "media/rename.h"
#include "hw/clock.h"
#include "qdos/strings.h"
#include "hw/zx8302.h"
#include "host/signals.h"

namespace {

uint32_t position(uint32_t ch) { return peek_l(ch + chan::kPosition); }
uint32_t file_end(uint32_t ch) { return peek_l(ch + chan::kEnd); }
void set_position(uint32_t ch, uint32_t p) { poke_l(ch + chan::kPosition, p); }

// The sector holding the channel position and the offset of the position in it.
uint8_t* sector_at(const HF_FCB* f, uint32_t pos, uint32_t* offset)
{
    *offset = pos % kSectorSize;
    return GetFileSector(f->fileNum, f->fileNum.entrynum, static_cast<int>(pos / kSectorSize));
}

// The sector holding the position, for reading through the channel. A directory channel is
// given its entries as ShowEntry shows them, in a copy valid as a cache sector is: until the
// next request.
const uint8_t* read_sector_at(uint32_t ch, const HF_FCB* f, uint32_t pos, uint32_t* offset)
{
    const uint8_t* s = sector_at(f, pos, offset);
    if (!s || !peek_w(ch + chan::kDirFlag)) return s;
    static uint8_t shown[kSectorSize];
    std::memcpy(shown, s, kSectorSize);
    for (int i = 0; i < kSectorSize; i += kEntryLen) ShowEntry(shown + i);
    return shown;
}

// Block read of up to `want` bytes into emulated memory at addr. Bytes that would land in the
// ROM and I/O area below 0x20000 are passed over in the file; storing stops at the top of RAM.
// *count gets the bytes taken from the file; 0 when any byte came, else what stopped it.
// With `whole` (a load, which QDOS takes as done when it returns 0) a sector that cannot be
// read is the result even after other bytes came; a length that claims more blocks than the
// file has still gives what its blocks hold.
int read_block(uint32_t ch, const HF_FCB* f, uint32_t addr, uint32_t want, uint32_t* count, bool whole = false)
{
    addr &= kAddressMask;
    const uint32_t pos = position(ch), end = file_end(ch);
    const uint32_t top = static_cast<uint32_t>(bus.ram_top);
    uint32_t n = std::min(want, pos < end ? end - pos : 0u);
    n = std::min(n, addr < top ? top - addr : 0u);
    uint32_t done = addr < qdos::kRamBase ? std::min(n, qdos::kRamBase - addr) : 0;
    const uint32_t stored_from = addr + done;
    int result = 0;
    while (done < n) {
        uint32_t off;
        const uint8_t* s = read_sector_at(ch, f, pos + done, &off);
        if (!s) {
            result = current_medium.error;
            break;
        }
        const uint32_t chunk = std::min(n - done, kSectorSize - off);
        std::memcpy(mem() + addr + done, s + off, chunk);
        done += chunk;
    }
    if (addr + done > stored_from) ChangedMemory(stored_from, addr + done);
    set_position(ch, pos + done);
    *count = done;
    if (whole && result && result != kErrNotMapped) return result;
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
        const uint8_t* s = read_sector_at(ch, f, pos, &off);
        if (!s) {
            result = current_medium.error;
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

// The channel's entry in its directory, or null with current_medium.error set (also for the root, which
// has none).
uint8_t* entry_of(const HF_FCB* f)
{
    if (is_root(f->fileNum)) {
        current_medium.error = QERR_RO;
        return nullptr;
    }
    return GetFileHeader(f->fileNum, f->fileNum.entrynum);
}

// Records the channel's end as the file's length in its entry.
int store_length(uint32_t ch, const HF_FCB* f)
{
    uint8_t* e = entry_of(f);
    if (!e) return current_medium.error;
    store_be32(e, file_end(ch));
    RewriteHeader();
    return 0;
}

// Writes `n` bytes at the channel position, allocating blocks or groups as the file grows.
// copy(dst, done, room) puts up to `room` bytes, from the `done`-th on, at dst and says how
// many. *count gets the bytes written; the result is 0 when all were written, else what
// stopped the transfer: a save cut short by a full medium must not look like a whole one.
template <class Copy>
int write_bytes(uint32_t ch, const HF_FCB* f, uint32_t n, uint32_t* count, Copy copy)
{
    uint32_t pos = position(ch), done = 0;
    int result = 0;
    const int spb = sectors_per_block();
    while (done < n) {
        uint32_t off;
        uint8_t* s = sector_at(f, pos, &off);
        if (!s && current_medium.error == kErrNotMapped) {
            const int block = static_cast<int>(pos / kSectorSize) / spb;
            if (GetFreeBlock(f->fileNum, f->fileNum.entrynum, block)) s = sector_at(f, pos, &off);
        }
        if (!s) {
            result = current_medium.error;
            break;
        }
        const uint32_t chunk = copy(s + off, done, std::min(n - done, kSectorSize - off));
        PutSector(s);
        done += chunk;
        pos += chunk;
    }
    set_position(ch, pos);
    if (pos > file_end(ch)) {
        poke_l(ch + chan::kEnd, pos);
        store_length(ch, f);
    }
    *count = done;
    return done == n ? 0 : result;
}

// Bytes from emulated memory at addr; the address space wraps at 16 MB.
int write_memory(uint32_t ch, const HF_FCB* f, uint32_t addr, uint32_t n, uint32_t* count)
{
    return write_bytes(ch, f, n, count, [addr](uint8_t* dst, uint32_t done, uint32_t room) {
        const uint32_t a = (addr + done) & kAddressMask;
        const uint32_t chunk = std::min(room, kAddressMask + 1 - a);
        std::memcpy(dst, mem() + a, chunk);
        return chunk;
    });
}

// FS.POSAB and FS.POSRE: target counted in data bytes.
void seek_to(uint32_t ch, int64_t target)
{
    const uint32_t len = file_end(ch) - kHeaderLen;
    if (target < 0) target = 0;
    if (target > len) {
        cpu.reg[0] = QERR_EF;
        target = len;
    }
    set_position(ch, static_cast<uint32_t>(target) + kHeaderLen);
    cpu.reg[1] = static_cast<int32_t>(target);
}

void medium_info()
{
    // Free sectors in the upper word, total in the lower one. The ROM's DIR and programs such
    // as Quill take both words as signed, so a hard disk of more than 32767 sectors shows as
    // many as that holds (0xFFFF would read as -1): the free count stays exact while it fits,
    // which is what a program asking for room needs.
    const uint32_t free = std::min(free_sectors(), 0x7FFF), total = std::min(total_sectors(), 0x7FFF);
    cpu.reg[1] = static_cast<int32_t>(free << 16 | total);
    const std::string name = medium_name();
    for (int i = 0; i < 10; ++i) WriteByte(cpu.areg(1) + i, static_cast<uint8_t>(name[i]));
    cpu.set_areg(1, cpu.areg(1) + 10);
}

void extended_medium_info(uint32_t ch)
{
    uint8_t x[64];
    xinf_block(ch, static_cast<uint32_t>(total_sectors()) / 2, static_cast<uint32_t>(free_sectors()) / 2, x);
    // The name is the medium's own, as its header holds it, not the image's host path.
    const std::string name = medium_label();
    std::memset(x + 2, 0xFF, 20);
    store_be16(x, static_cast<uint32_t>(name.size()));
    std::memcpy(x + 2, name.data(), name.size());
    for (int i = 0; i < 64; ++i) WriteByte(cpu.areg(1) + i, x[i]);
}

void read_header(const HF_FCB* f)
{
    uint32_t n = static_cast<uint16_t>(cpu.reg[2]) & ~1u;
    n = std::clamp<uint32_t>(n, 4, kHeaderLen);
    uint8_t h[kHeaderLen] = {};
    if (is_root(f->fileNum)) {
        store_be32(h, root_flen() - kHeaderLen);
        if (n > 5) h[5] = 0xFF;
    } else {
        const uint8_t* e = GetFileHeader(f->fileNum, f->fileNum.entrynum);
        if (!e) {
            cpu.reg[0] = current_medium.error;
            return;
        }
        std::memcpy(h, e, kHeaderLen);
        const uint32_t len = load_be32(e);
        if (load_be16(h + 14) > chan::kMaxName) store_be16(h + 14, chan::kMaxName);
        store_be32(h, len >= kHeaderLen ? len - kHeaderLen : 0);
    }
    for (uint32_t i = 0; i < n; ++i) WriteByte(cpu.areg(1) + i, h[i]);
    cpu.reg[1] = static_cast<int32_t>(n);
    cpu.set_areg(1, cpu.areg(1) + n);
}

// FS.HEADS: access, type, data space and extra information; length, name and dates stay.
void set_header(const HF_FCB* f)
{
    uint8_t* e = entry_of(f);
    if (!e) {
        cpu.reg[1] = 0;
        cpu.reg[0] = QERR_FM;
        return;
    }
    for (uint32_t i = 4; i < 14; ++i) e[i] = ReadByte(cpu.areg(1) + i);
    RewriteHeader();
    cpu.reg[1] = (cpu.reg[1] & ~0xFFFF) | 14;
}

void truncate(uint32_t ch, const HF_FCB* f)
{
    const uint32_t pos = position(ch);
    uint8_t* e = entry_of(f);
    if (!e) {
        cpu.reg[0] = current_medium.error;
        return;
    }
    poke_l(ch + chan::kEnd, pos);
    store_be32(e, pos);
    RewriteHeader();
    cpu.reg[0] = KillFileTail(f->fileNum, f->fileNum.entrynum,
                          static_cast<int>((static_cast<uint64_t>(pos) + kSectorSize - 1) / kSectorSize));
}

// FS.DATE: the update date (offset 52) or, with the low byte of D2 set, the backup date (60);
// D1 < 0 reads it, otherwise D1 (0: now) is stored.
void file_date(const HF_FCB* f)
{
    uint8_t* e = entry_of(f);
    if (!e) {
        cpu.reg[0] = current_medium.error;
        return;
    }
    uint8_t* date = e + ((cpu.reg[2] & 0xFF) ? 60 : 52);
    if (cpu.reg[1] < 0) {
        cpu.reg[1] = static_cast<int32_t>(load_be32(date));
        return;
    }
    if (current_medium.fcb->readonly) {
        cpu.reg[0] = QERR_RO;
        return;
    }
    if (cpu.reg[1] == 0) cpu.reg[1] = static_cast<int32_t>(ReadQlClock());
    store_be32(date, static_cast<uint32_t>(cpu.reg[1]));
    RewriteHeader();
}

// FS.VERS: D1 = 0 reads the version, -1 reads it and counts it up, any other value stores
// its low word. A channel that may not write (opened to read it, as COPY opens its source)
// only reads it with -1: reading a file never changes it.
void file_version(const HF_FCB* f, bool may_write)
{
    uint8_t* e = entry_of(f);
    if (!e) {
        cpu.reg[0] = current_medium.error;
        return;
    }
    const uint32_t version = load_be16(e + 56);
    if (cpu.reg[1] == 0 || (cpu.reg[1] == -1 && !may_write)) {
        cpu.reg[1] = static_cast<int32_t>(version);
        return;
    }
    if (current_medium.fcb->readonly) {
        cpu.reg[0] = QERR_RO;
        return;
    }
    if (cpu.reg[1] == -1) {
        cpu.reg[1] = static_cast<int32_t>(version);
        store_be16(e + 56, version + 1);
    } else {
        store_be16(e + 56, static_cast<uint32_t>(cpu.reg[1]) & 0xFFFF);
    }
    RewriteHeader();
}

// Operations that change the file or its entry. FS.TRUNC is among them: a channel that may
// not write may not shorten the file either.
bool writes(int op, uint32_t count)
{
    return op == qdos::kIoSbyte || (op == qdos::kIoSstrg && count != 0) || op == qdos::kFsHeads ||
           op == qdos::kFsSave || op == qdos::kFsTrunc;
}

}  // namespace

void image_io(uint32_t ch, int op)
{
    const HF_FCB* f = chan_fcb(ch);
    if (!f || !QFOpenDisk(ch)) {
        cpu.reg[0] = QERR_FM;
        return;
    }
    if (static_cast<int32_t>(position(ch)) < 0) {
        cpu.reg[0] = QERR_EF;
        return;
    }
    if (writes(op, static_cast<uint16_t>(cpu.reg[2]))) {
        const int key = static_cast<int16_t>(peek_w(ch + chan::kKey));
        if (current_medium.fcb->readonly || key == qdos::kOpenShared || key == qdos::kOpenDir ||
            peek_w(ch + chan::kDirFlag)) {
            cpu.reg[0] = QERR_RO;
            return;
        }
        if (op != qdos::kFsTrunc) poke_l(ch + chan::kWriteDate, ReadQlClock());
    }
    cpu.reg[0] = 0;
    switch (op) {
    case qdos::kIoPend:
        if (position(ch) >= file_end(ch)) cpu.reg[0] = QERR_EF;
        break;
    case qdos::kIoFbyte: {
        const uint32_t pos = position(ch);
        if (pos >= file_end(ch)) {
            cpu.reg[0] = QERR_EF;
            break;
        }
        uint32_t off;
        const uint8_t* s = read_sector_at(ch, f, pos, &off);
        if (!s) {
            cpu.reg[0] = current_medium.error;
            break;
        }
        cpu.reg[1] = static_cast<int32_t>((static_cast<uint32_t>(cpu.reg[1]) & ~0xFFu) | s[off]);
        set_position(ch, pos + 1);
        break;
    }
    case qdos::kIoFline:
    case qdos::kIoFstrg: {
        uint32_t n;
        const uint32_t want = static_cast<uint16_t>(cpu.reg[2]);
        cpu.reg[0] = op == qdos::kIoFline ? read_line(ch, f, cpu.areg(1), want, &n) : read_block(ch, f, cpu.areg(1), want, &n);
        cpu.reg[1] = static_cast<int32_t>(n);
        cpu.set_areg(1, cpu.areg(1) + n);
        break;
    }
    case qdos::kIoSbyte: {
        const uint8_t b = static_cast<uint8_t>(cpu.reg[1]);
        uint32_t n;
        cpu.reg[0] = write_bytes(ch, f, 1, &n, [b](uint8_t* dst, uint32_t, uint32_t) {
            *dst = b;
            return 1u;
        });
        break;
    }
    case qdos::kIoSstrg: {
        uint32_t n;
        cpu.reg[0] = write_memory(ch, f, cpu.areg(1), static_cast<uint16_t>(cpu.reg[2]), &n);
        cpu.reg[1] = static_cast<int32_t>(n);
        cpu.set_areg(1, cpu.areg(1) + n);
        break;
    }
    case qdos::kFsCheck:
    case qdos::kFsFlush:
        if (!current_medium.fcb->readonly) cpu.reg[0] = FlushSectors();
        break;
    case qdos::kFsPosab:
        seek_to(ch, cpu.reg[1]);
        break;
    case qdos::kFsPosre:
        seek_to(ch, static_cast<int64_t>(position(ch)) - kHeaderLen + cpu.reg[1]);
        break;
    case qdos::kFsMdinf:
        medium_info();
        break;
    case qdos::kFsHeads:
        set_header(f);
        break;
    case qdos::kFsHeadr:
        read_header(f);
        break;
    case qdos::kFsLoad: {
        uint32_t n;
        cpu.reg[0] = read_block(ch, f, cpu.areg(1), static_cast<uint32_t>(cpu.reg[2]), &n, true);
        cpu.set_areg(1, cpu.areg(1) + n);
        break;
    }
    case qdos::kFsSave: {
        uint32_t n;
        cpu.reg[0] = write_memory(ch, f, cpu.areg(1), static_cast<uint32_t>(cpu.reg[2]), &n);
        cpu.set_areg(1, cpu.areg(1) + n);
        break;
    }
    case qdos::kFsRenam:
        cpu.reg[0] = image_rename(ch, peek_qstr(cpu.areg(1) & kAddressMask, 1024));
        break;
    case qdos::kFsTrunc:
        truncate(ch, f);
        break;
    case qdos::kFsDate:
        file_date(f);
        break;
    case qdos::kFsMkdir:
        cpu.reg[0] = image_make_dir(ch);
        break;
    case qdos::kFsVers: {
        const int key = static_cast<int16_t>(peek_w(ch + chan::kKey));
        file_version(f, key != qdos::kOpenShared && key != qdos::kOpenDir && !peek_w(ch + chan::kDirFlag));
        break;
    }
    case qdos::kFsXinf:
        extended_medium_info(ch);
        break;
    default:
        // Among them the screen operations that SuperBASIC's INPUT tries on any channel.
        cpu.reg[0] = QERR_BP;
        break;
    }
}
