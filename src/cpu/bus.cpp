// Memory image, page map and the slow paths of the bus.
#include "cpu/bus.h"

#include "cpu/code_map.h"
#include "cpu/hooks.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

Bus bus;

// Every page is unmapped until something maps it: a zero entry would be plain RAM.
[[maybe_unused]] static const bool bus_starts_unmapped = [] {
    std::fill(std::begin(bus.page_map), std::end(bus.page_map), static_cast<int>(kPageUnmapped));
    bus.ram_top = 4096 * 1024;
    return true;
}();

screen_specs qlscreen = {0x20000, 0x28000, 0x8000, 128, 256, 512};

ScreenChanges screen_changes = {0, nullptr, 0, nullptr};

// The image and the map are static: there is nothing to allocate.
bool vm_allocate() { return true; }

uint8_t read_byte_slow(uint32_t a, int /*kind*/) { return core_hooks.read_io_byte(a); }

uint16_t read_word_slow(uint32_t a, int /*kind*/) { return core_hooks.read_io_word(a); }

// Two word reads, high word first, each through the bus on its own.
uint32_t read_long_slow(uint32_t a, int kind)
{
    return (static_cast<uint32_t>(read_word_slow(a, kind)) << 16) | ReadWord(a + 2);
}

// ROM and unmapped pages drop writes.
void write_byte_slow(uint32_t a, uint8_t d, int kind)
{
    switch (kind) {
    case kPageScreen:
        vmMarkScreen(a);
        mem()[a] = d;
        break;
    case kPageIO:
        core_hooks.write_io_byte(a, d);
        break;
    case kPageCode:
        mem()[a] = d;
        code_written(a, 1);
        break;
    default:
        break;
    }
}

void write_word_slow(uint32_t a, uint16_t d, int kind)
{
    switch (kind) {
    case kPageScreen:
        vmMarkScreen(a);
        store_be16(mem() + a, d);
        break;
    case kPageIO:
        // The I/O registers are byte registers: a word write is two byte writes, high first.
        WriteByte(a, d >> 8);
        WriteByte(a + 1, d & 0xFF);
        break;
    case kPageCode:
        store_be16(mem() + a, d);
        code_written(a, 2);
        break;
    default:
        break;
    }
}

void write_long_slow(uint32_t a, uint32_t d, int kind)
{
    switch (kind) {
    case kPageScreen:
        vmMarkScreen(a);
        store_be32(mem() + a, d);
        break;
    case kPageIO:
        WriteWord(a, d >> 16);
        WriteWord(a + 2, d & 0xFFFF);
        break;
    case kPageCode:
        store_be32(mem() + a, d);
        code_written(a, 4);
        break;
    default:
        break;
    }
}

void vmMarkScreen(uint32_t addr)
{
    if (addr < qlscreen.zk_lo || addr > qlscreen.zk_hi) return;
    uint32_t i = (addr - qlscreen.zk_lo) >> kPageShift;
    if (screen_changes.scrModTable[i]) return;
    screen_changes.scrModTable[i] = 1;
    set_page_kind(addr & ~static_cast<uint32_t>(kPageSize - 1), kPageSize, kPageRam);
}

void vm_setscreen()
{
    uint32_t size = (kPageSize + qlscreen.zk_len - 1) & ~static_cast<uint32_t>(kPageSize - 1);
    screen_changes.sct_size = static_cast<int>(size >> kPageShift);
    std::free(screen_changes.scrModTable);
    std::free(screen_changes.oldscr);
    screen_changes.scrModTable = static_cast<uint8_t*>(std::calloc(screen_changes.sct_size + 1, 1));
    for (int i = 0; i < screen_changes.sct_size; ++i) screen_changes.scrModTable[i] = 1;  // the whole screen counts as changed
    screen_changes.oldscr = static_cast<uint8_t*>(std::malloc(size));
    std::memset(screen_changes.oldscr, 0xFF, size);
}

void set_page_kind(uint32_t start, uint32_t len, int kind)
{
    uint64_t end = static_cast<uint64_t>(start) + len;
    for (uint64_t p = start >> kPageShift; (p << kPageShift) < end && p < (kSpaceSize >> 12); ++p) {
        // A page under translated code that becomes something else loses its translations
        // first: only RAM under translations and ROM have their writes looked at.
        if (bus.page_map[p] != kind && may_hold_code(static_cast<uint32_t>(p << kPageShift)))
            code_written(static_cast<uint32_t>(p << kPageShift), kPageSize);
        bus.page_map[p] = kind;
    }
}

void host_wrote(uint32_t a, uint32_t len)
{
    a &= kAddressMask;
    uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(a) + len, kSpaceSize);
    for (uint64_t p = a >> kPageShift; (p << kPageShift) < end; ++p)
        if (may_hold_code(static_cast<uint32_t>(p << kPageShift))) {
            code_written(a, static_cast<uint32_t>(end - a));
            return;
        }
}
