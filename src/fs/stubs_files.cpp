// The directory devices until the host file systems exist: no device is registered with QDOS,
// so QDOS never opens one of them; should a program reach an entry all the same, the call
// fails with a QDOS error and touches nothing.
#include "core/cpu.h"
#include "core/handlers.h"
#include "fs/files.h"
#include "machine/rom.h"

namespace {
constexpr int32_t kErrNotOpen = -6;
constexpr int32_t kErrNotFound = -7;
constexpr int32_t kErrNotImplemented = -19;

// Every entry answers from its own address only, and returns to QDOS like the routine it is.
void answer(uint32_t entry, int32_t err)
{
    if (!at_planted_address(entry)) return;
    reg[0] = err;
    rts();
}
}  // namespace

void InitFileDrivers() {}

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
