// The directory devices until the host file systems exist.
//
// The devices of the table are registered with QDOS as they will be, because QDOS needs at
// least one directory driver in its list: its device search walks the list without testing
// for an empty one. Every open then fails with "not found", so no channel of such a device
// ever exists, and the other entries only answer with errors.
#include <cstring>

#include "core/cpu.h"
#include "core/handlers.h"
#include "core/vm.h"
#include "fs/emudev.h"
#include "fs/files.h"
#include "machine/rom.h"
#include "machine/traps.h"

namespace {
constexpr int32_t kErrNotOpen = -6;
constexpr int32_t kErrNotFound = -7;
constexpr int32_t kErrNotImplemented = -19;

constexpr int32_t kMtAlchp = 0x18;  // allocate common heap
constexpr int32_t kMtLdd = 0x22;    // link a directory device driver
constexpr int kLinkLimit = 20000;
constexpr uint32_t kPhysDefLen = 36;

// Every entry answers from its own address only, and returns to QDOS like the routine it is.
void answer(uint32_t entry, int32_t err)
{
    if (!at_planted_address(entry)) return;
    reg[0] = err;
    rts();
}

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
}  // namespace

void InitFileDrivers()
{
    // From the last entry down: MT.LDD links at the head, so entry 0 is searched first.
    for (int i = kMaxDevices - 1; i >= 0; --i) {
        EMUDEV_t& d = qdevs[i];
        if (!d.qname || !any_drive(d)) continue;
        int32_t saved[4];
        std::memcpy(saved, &reg[8], sizeof saved);
        uint32_t size = (38 + static_cast<uint32_t>(std::strlen(d.qname)) + 1) & ~1u;
        reg[1] = static_cast<int32_t>(size);
        reg[2] = 0;
        QLtrap(1, kMtAlchp, kLinkLimit);
        if (reg[0] == 0) {
            d.ref = areg(0);
            fill_linkage(d.ref, d.qname);
            QLtrap(1, kMtLdd, kLinkLimit);
        }
        std::memcpy(&reg[8], saved, sizeof saved);
    }
}

void MdvIO() { answer(kMdvEntries + 0, kErrNotOpen); }
void MdvOpen() { answer(kMdvEntries + 2, kErrNotFound); }
void MdvClose() { answer(kMdvEntries + 4, kErrNotOpen); }
void MdvSlaving()
{
    if (!at_planted_address(kMdvEntries + 6)) return;
    rts();
}
void MdvFormat() { answer(kMdvEntries + 8, kErrNotImplemented); }

void CleanRAMDev(const char* /*name*/) {}
