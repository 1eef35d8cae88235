// Directory devices: the QDOS directory drivers MDV, FLP, WIN, RAM... whose drives live on
// the host.
//
// Every device of the drive table is linked into QDOS as a directory device driver whose
// entry points are private opcodes in the code area at 0x14000. QDOS allocates the channel
// block and fills in the name and the open key before it calls the open entry; the routines
// here pick the device and drive, keep the per-drive bookkeeping of open channels and hand
// the file work to the back end of the drive's kind: host directories or medium images, each
// registered by its own layer.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qdos/abi.h"
#include "host/log.h"
#include "cpu/cpu.h"
#include "cpu/handlers.h"
#include "cpu/bus.h"
#include "drivers/device_driver.h"
#include "host/drive_table.h"
#include "drivers/directory_devices.h"
#include "drivers/channel_block.h"
#include "qdos/registry.h"
#include "qdos/strings.h"
#include "qdos/rom_patch.h"
#include "qdos/traps.h"
#include "qdos/rom_startup.h"

namespace {
constexpr int kLinkLimit = 20000;
constexpr uint32_t kPhysDefLen = 36;
constexpr uint32_t kPhysDriveNum = 0x14;    // byte: drive number 1..8
constexpr uint32_t kPhysOpenFiles = 0x22;   // byte: files open on the drive

bool any_drive(const EMUDEV_t& d)
{
    for (uint8_t p : d.Present)
        if (p) return true;
    return false;
}

// The driver linkage block that MT.LDD expects, with the entries of the private code area.
void fill_linkage(uint32_t block, const char* name)
{
    uint32_t n = static_cast<uint32_t>(std::strlen(name));
    WriteLong(block + 0x04, kMdvEntries + 0);  // input/output
    WriteLong(block + 0x08, kMdvEntries + 2);  // open
    WriteLong(block + 0x0C, kMdvEntries + 4);  // close
    WriteLong(block + 0x10, kMdvEntries + 6);  // forced slaving
    WriteLong(block + 0x14, 0);
    WriteLong(block + 0x18, 0);
    WriteLong(block + 0x1C, kMdvEntries + 8);  // format
    WriteLong(block + 0x20, kPhysDefLen);
    WriteWord(block + 0x24, n);
    for (uint32_t i = 0; i < n; ++i) WriteByte(block + 0x26 + i, static_cast<uint8_t>(name[i]));
}

// The channel block that A0 points to, when it lies in RAM (and, with marker, is one of ours
// and valid); 0 otherwise.
uint32_t MacFile(bool marker)
{
    uint32_t a = cpu.areg(0) & 0x00FFFFFE;
    if (a < qdos::kRamBase || static_cast<int64_t>(a) >= static_cast<int64_t>(bus.ram_top) - 129) return 0;
    if (marker && peek_l(a + chan::kMarker) != chan::kMarkerValue) return 0;
    return a;
}

// Links a directory driver named `name` with the private entry points; its linkage block,
// or 0 when no heap could be had for it.
uint32_t link_driver(const char* name)
{
    int32_t saved[4];
    std::memcpy(saved, &cpu.reg[8], sizeof saved);
    uint32_t size = (38 + static_cast<uint32_t>(std::strlen(name)) + 1) & ~1u;
    cpu.reg[1] = static_cast<int32_t>(size);
    cpu.reg[2] = 0;
    QLtrap(1, qdos::kMtAlchp, kLinkLimit);
    uint32_t block = 0;
    if (cpu.reg[0] == 0) {
        block = cpu.areg(0);
        fill_linkage(block, name);
        QLtrap(1, qdos::kMtLdd, kLinkLimit);
    }
    std::memcpy(&cpu.reg[8], saved, sizeof saved);
    return block;
}

int device_of(uint32_t linkage)
{
    for (int i = 0; i < kMaxDevices; ++i)
        if (drives[i].qname && drives[i].ref && drives[i].ref == linkage) return i;
    return -1;
}

// The back ends, each for the drive kinds it serves.
struct DirectoryBackends {};
std::vector<DirectoryBackend>& backends() { return zk::registered<DirectoryBackends, DirectoryBackend>(); }

const DirectoryBackend* backend_for(int kind)
{
    for (const DirectoryBackend& b : backends())
        if (b.serves(kind)) return &b;
    return nullptr;
}

// Detaches the channel's control block and lets it go.
void release_fcb(uint32_t ch)
{
    HF_FCB* f = chan_fcb(ch);
    set_chan_fcb(ch, nullptr);
    delete f;
}

}  // namespace

int mdv_doopen(uint32_t ch, int dev, int drive, int key, uint32_t /*physdef*/)
{
    poke_l(ch + chan::kDevIndex, static_cast<uint32_t>(dev));
    poke_w(ch + chan::kOpenFlag, 0);
    EMUDEV_t& d = drives[dev];
    const int di = drive - 1;
    if (!d.Present[di] || !d.mountPoints[di]) return QERR_NF;
    const int kind = d.Where[di];
    poke_w(ch + chan::kKind, static_cast<uint32_t>(kind));
    poke_w(ch + chan::kDrive, static_cast<uint32_t>(di));
    poke_w(ch + chan::kDirFlag, 0);
    const DirectoryBackend* b = backend_for(kind);
    if (!b) {
        log_message(kError, "%s%d_: QL-format medium images are not supported by this version", d.qname, drive);
        return QERR_NI;
    }
    auto* f = new HF_FCB;
    set_chan_fcb(ch, f);
    poke_w(ch + chan::kKey, static_cast<uint32_t>(key) & 0xFFFF);
    const std::string mount = d.mountPoints[di];
    // A deletion makes no channel.
    const int err = key == qdos::kOpenDelete ? b->remove(ch, mount) : b->open(ch, mount, key, kind);
    if (err || key == qdos::kOpenDelete) {
        release_fcb(ch);
        return err;
    }
    const int32_t len = b->length(ch);
    poke_l(ch + chan::kPosition, kHeaderLen);
    // The length comes from the medium: a damaged entry may give any 32-bit value, and the
    // end is taken modulo 2^32 as the QL's own long addition takes it.
    poke_l(ch + chan::kEnd, static_cast<uint32_t>(len) + kHeaderLen);
    ++d.OpenFiles[di];
    poke_l(ch + chan::kLink, d.FileList[di]);
    d.FileList[di] = ch;
    f->next = d.fcbList[di];
    d.fcbList[di] = f;
    poke_l(ch + chan::kMarker, chan::kMarkerValue);
    poke_w(ch + chan::kOpenFlag, 1);
    return 0;
}

int file_reopen(uint32_t ch, bool forking)
{
    int dev = device_of(peek_l(ch + chan::kDriver));
    if (dev < 0) return -1;
    int key = static_cast<int8_t>(peek_b(ch + chan::kAccessKey));
    uint32_t phys = peek_l(qdos::kSysVars + qdos::kSvFsdef + 4 * (peek_b(ch + chan::kDriveId) & 15));
    int drive = peek_b(phys + kPhysDriveNum);
    if (drive < 1 || drive > kDrives) return QERR_NF;
    uint32_t link = peek_l(ch + chan::kLink);
    int err = mdv_doopen(ch, dev, drive, key, phys);
    if (forking) poke_l(ch + chan::kLink, link);
    return err;
}

bool FileAlreadyOpen(int drive, int dev, const FileNum& id, int* key)
{
    // The host's own list of the drive's channels: the chain through the channel blocks is
    // in QL memory, where a program may have bent it into a loop.
    for (const HF_FCB* f = drives[dev].fcbList[drive]; f; f = f->next) {
        const uint32_t ch = f->chan;
        if (!ch || peek_w(ch + chan::kOpenFlag) != 1 || peek_w(ch + chan::kKind) != kDriveQLImage) continue;
        if (f->fileNum.file == id.file) {
            if (key) *key = static_cast<int16_t>(peek_w(ch + chan::kKey));
            return true;
        }
    }
    return false;
}

void InitFileDrivers()
{
    // From the last entry down: MT.LDD links at the head, so entry 0 is searched first.
    bool linked = false;
    for (int i = kMaxDevices - 1; i >= 0; --i) {
        EMUDEV_t& d = drives[i];
        if (!d.qname || !any_drive(d)) continue;
        d.ref = link_driver(d.qname);
        linked |= d.ref != 0;
    }
    // JS looks at the first driver of the list before it checks for the list's end, so an
    // empty list sends its name search through whatever memory address 0 leads to, for ever.
    // Without any drive, one driver stands in whose name no device name can match (QDOS
    // compares with bit 5 of the name's characters cleared; 0x7F has it set).
    if (!linked) link_driver("\x7F");
}

void MdvOpen()
{
    if (!at_planted_address(kMdvEntries + 2)) return;
    uint32_t phys = cpu.areg(1);
    int drive = peek_b(phys + kPhysDriveNum);
    if (drive >= 1 && drive <= kDrives) {
        uint32_t ch = MacFile(false);
        int dev = ch ? device_of(cpu.areg(3) + 0x18) : -1;
        if (!ch) {
            cpu.reg[0] = QERR_OV;
        } else if (dev < 0) {
            log_message(kError, "wrong filesystem");
            cpu.reg[0] = QERR_NF;
        } else {
            int key = static_cast<int8_t>(peek_b(ch + chan::kAccessKey));
            cpu.reg[0] = mdv_doopen(ch, dev, drive, key, phys);
        }
    }
    rts();
}

void MdvIO()
{
    if (!at_planted_address(kMdvEntries + 0)) return;
    uint32_t ch = MacFile(false);
    if (!ch) {
        cpu.reg[0] = QERR_OV;
    } else if ((peek_l(ch + chan::kMarker) != chan::kMarkerValue || !peek_w(ch + chan::kOpenFlag)) &&
               file_reopen(ch, false) != 0) {
        cpu.reg[0] = QERR_OV;
    } else if (!peek_w(ch + chan::kOpenFlag)) {
        cpu.reg[0] = QERR_NF;
    } else {
        int op = cpu.reg[0] & 0xFF;
        int kind = peek_w(ch + chan::kKind);
        cpu.reg[0] = 0;
        if (const DirectoryBackend* b = backend_for(kind)) b->io(ch, op, kind);
        else cpu.reg[0] = QERR_NI;
    }
    rts();
}

void forget_channel(uint32_t ch)
{
    int dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    uint32_t di = peek_w(ch + chan::kDrive);
    HF_FCB* f = chan_fcb(ch);
    if (dev >= 0 && dev < kMaxDevices && di < kDrives) {
        EMUDEV_t& d = drives[dev];
        --d.OpenFiles[di];
        uint32_t next = peek_l(ch + chan::kLink);
        if (d.FileList[di] == ch) {
            d.FileList[di] = next;
        } else {
            // No more steps than the drive has channels: the chain lies in QL memory.
            int steps = 0;
            for (const HF_FCB* g = d.fcbList[di]; g; g = g->next) ++steps;
            for (uint32_t p = d.FileList[di]; p && steps-- >= 0; p = peek_l(p + chan::kLink))
                if (peek_l(p + chan::kLink) == ch) {
                    poke_l(p + chan::kLink, next);
                    break;
                }
        }
        for (HF_FCB** pp = &d.fcbList[di]; *pp; pp = &(*pp)->next)
            if (*pp == f) {
                *pp = f->next;
                break;
            }
    }
    release_fcb(ch);
    poke_l(ch + chan::kMarker, 0);
    poke_w(ch + chan::kOpenFlag, 0);
}

void MdvClose()
{
    if (!at_planted_address(kMdvEntries + 4)) return;
    uint32_t ch = MacFile(true);
    if (!ch || !peek_w(ch + chan::kOpenFlag)) {
        cpu.reg[0] = QERR_OV;
        rts();
        return;
    }
    if (const DirectoryBackend* b = backend_for(peek_w(ch + chan::kKind))) b->close(ch);
    forget_channel(ch);
    uint32_t phys = peek_l(qdos::kSysVars + qdos::kSvFsdef + 4 * (peek_b(ch + chan::kDriveId) & 15)) & kAddressMask;
    if (phys >= qdos::kRamBase && peek_b(phys + kPhysOpenFiles) > 0)
        poke_b(phys + kPhysOpenFiles, peek_b(phys + kPhysOpenFiles) - 1u);
    // What the ROM's own close does: out of QDOS's list of file channels, back to the heap.
    SavedRegs saved;
    save_regs(saved);
    cpu.set_areg(0, ch + 0x18);
    cpu.set_areg(1, qdos::kSysVars + qdos::kSvFslst);
    QLvector(qdos::kVecUtUnlnk, kLinkLimit);
    cpu.set_areg(0, ch);
    QLvector(qdos::kVecMmRechp, kLinkLimit);
    restore_regs(saved);
    cpu.reg[0] = 0;
    rts();
}

void MdvSlaving()
{
    if (!at_planted_address(kMdvEntries + 6)) return;
    rts();
}

// QDOS's FORMAT calls the drive's format entry with the drive number in D1 and the whole name
// (FLP1_name) at A1. A host directory cannot be formatted; an image drive's medium is made
// anew, and D1 and D2 return its good and total sectors for FORMAT to print.
void MdvFormat()
{
    if (!at_planted_address(kMdvEntries + 8)) return;
    const std::string name = peek_qstr(cpu.areg(1) & kAddressMask, 64);
    const int drive = cpu.reg[1] & 0xFF;
    int dev = -1;
    for (int i = 0; i < kMaxDevices && dev < 0; ++i) {
        const char* q = drives[i].qname;
        if (!q) continue;
        const size_t n = std::strlen(q);
        if (name.size() > n + 1 && strncasecmp(name.c_str(), q, n) == 0 && name[n] == '0' + drive && name[n + 1] == '_') dev = i;
    }
    uint32_t good = 0, total = 0;
    const DirectoryBackend* b = dev < 0 || drive < 1 || drive > kDrives ? nullptr : backend_for(drives[dev].Where[drive - 1]);
    if (!b || !b->format) {
        cpu.reg[0] = QERR_NI;
    } else {
        const size_t prefix = std::strlen(drives[dev].qname) + 2;
        cpu.reg[0] = b->format(dev, drive - 1, std::string_view(name).substr(prefix), &good, &total);
    }
    if (cpu.reg[0] == 0) {
        cpu.reg[1] = static_cast<int32_t>(good);
        cpu.reg[2] = static_cast<int32_t>(total);
    }
    rts();
}

void add_directory_backend(const DirectoryBackend& backend)
{
    if (!backend.serves) return;
    for (DirectoryBackend& b : backends())
        if (b.serves == backend.serves) {
            b = backend;
            return;
        }
    backends().push_back(backend);
}

void register_directory_devices()
{
    zk::add_host_routine(kOpMdvIO, MdvIO);
    zk::add_host_routine(kOpMdvOpen, MdvOpen);
    zk::add_host_routine(kOpMdvClose, MdvClose);
    zk::add_host_routine(kOpMdvSlaving, MdvSlaving);
    zk::add_host_routine(kOpMdvFormat, MdvFormat);
    zk::add_rom_init_task(zk::RomInitStep::FileDrivers, InitFileDrivers);
}
