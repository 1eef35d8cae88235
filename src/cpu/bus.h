// The emulated address space: the memory image, the page map and the bus routines.
//
// The image holds the 68000 address space from address 0 in 68000 byte order. Every address
// is reduced to 24 bits, so the space is 16 MB and wraps. The image is always allocated for
// the whole 16 MB plus a margin, whatever the RAM top says, so that no 24-bit address, word access
// or instruction fetch can leave the host buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu.h"

constexpr uint32_t kAddressMask = 0xFFFFFF;
constexpr uint32_t kSpaceSize = 0x1000000;
// Past the 16 MB space: room for a long access at the last address and for a whole chunk of
// instructions run from the top of the space before the program counter is wrapped again.
constexpr uint32_t kImageMargin = 0x10000;

// Page kinds of the page map, built from the two bits the bus tests on every access: a read of a page
// with kSlowRead and a write to a page with kSlowWrite go through the slow halves below. Plain
// RAM has neither, so that either test is one test of the map entry.
enum PageBits : int { kSlowRead = 1, kSlowWrite = 2 };
enum PageKind : int {
    kPageRam = 0,
    kPageRom = kSlowWrite,         // writes are dropped
    kPageScreen = kSlowWrite | 4,  // clean screen page: the first write marks it
    kPageIO = kSlowRead | kSlowWrite | 8,
    kPageUnmapped = kSlowRead | kSlowWrite,
    kPageCode = kSlowWrite | 16,   // RAM under translated code: a write drops what it touches
};

struct screen_specs {
    uint32_t zk_lo;
    uint32_t zk_hi;
    uint32_t zk_len;
    uint32_t linel;
    int yres;
    int xres;
};

constexpr int kPageShift = 12;
constexpr uint32_t kPageSize = 1u << kPageShift;

// The memory image and the page map. There is one, `bus`, a static object: its address is a
// link-time constant, so the bus needs no pointer load per access. It is zero until start-up
// runs, so it takes no room in the program file; the page map is marked unmapped before main.
// The page map comes first: at offset 0, an entry is addressed as the bus's address plus four
// times the page number, one addressing mode; after the image, g++ adds the map's offset to
// the page number first, one more instruction in every access.
struct Bus {
    // One entry per page of a 1 GB space, as the page map has always been sized; only the
    // entries of the first 16 MB are ever used.
    alignas(4096) int page_map[0x40000000u >> kPageShift];
    alignas(4096) uint8_t image[kSpaceSize + kImageMargin];
    int32_t ram_top;  // the first address above the QL's RAM (RTOP)
};
extern Bus bus;

// The screen's place and shape in the image: a global, because the bus's screen-page marking,
// the console drivers' patches and the window all work from the one geometry.
extern screen_specs qlscreen;

// Which pages of screen memory have been written since the window last drew them. One static
// object, `screen_changes`: the bus marks a page on the first write to it, the refresh clears it.
struct ScreenChanges {
    int sct_size;          // screen pages tracked
    uint8_t* scrModTable;  // one byte per screen page: written since the last refresh
    int do_update;         // screen write tracking is in force (set once the ROM has set up its screen)
    uint8_t* oldscr;       // the screen memory as last drawn
};
extern ScreenChanges screen_changes;

inline uint8_t* mem() { return bus.image; }

// Sets up the image and the page map (all pages unmapped, all bytes zero, from the start).
bool vm_allocate();

// Big-endian loads and stores of the image: the one place that knows its byte order.
inline uint16_t load_be16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}
inline uint32_t load_be32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline void store_be16(uint8_t* p, uint32_t v)
{
    uint16_t w = __builtin_bswap16(static_cast<uint16_t>(v));
    std::memcpy(p, &w, 2);
}
inline void store_be32(uint8_t* p, uint32_t v)
{
    uint32_t w = __builtin_bswap32(v);
    std::memcpy(p, &w, 4);
}

// Image access by 68000 address, without the page-kind check (host code, vector fetches).
inline uint8_t peek_b(uint32_t a) { return mem()[a & kAddressMask]; }
inline uint16_t peek_w(uint32_t a) { return load_be16(mem() + (a & kAddressMask)); }
inline uint32_t peek_l(uint32_t a) { return load_be32(mem() + (a & kAddressMask)); }
// The map entry the bus tests on every access.
inline int page_entry(uint32_t a) { return bus.page_map[a >> kPageShift]; }

// Host code wrote [a, a + len) of the image directly, not through the bus: the same for the
// translations over it. Every bulk write of host code into QL memory reports itself here.
void host_wrote(uint32_t a, uint32_t len);

// Whether translated code may lie on the page of `a`: RAM under translations, or ROM.
inline bool may_hold_code(uint32_t a)
{
    int kind = page_entry(a);
    return kind == kPageCode || kind == kPageRom;
}

// Host code's stores into QL memory, which drop the translations they touch.
template <int Len> inline void poke_report(uint32_t a)
{
    if (may_hold_code(a) || may_hold_code((a + Len - 1) & kAddressMask)) [[unlikely]] host_wrote(a, Len);
}
inline void poke_b(uint32_t a, uint32_t v)
{
    a &= kAddressMask;
    mem()[a] = static_cast<uint8_t>(v);
    poke_report<1>(a);
}
inline void poke_w(uint32_t a, uint32_t v)
{
    a &= kAddressMask;
    store_be16(mem() + a, v);
    poke_report<2>(a);
}
inline void poke_l(uint32_t a, uint32_t v)
{
    a &= kAddressMask;
    store_be32(mem() + a, v);
    poke_report<4>(a);
}
// The kind of a page as the QL sees it: RAM under translated code is RAM.
inline int page_kind(uint32_t a)
{
    int kind = page_entry(a);
    return kind == kPageCode ? kPageRam : kind;
}

[[gnu::noinline]] void vmMarkScreen(uint32_t addr);
void vm_setscreen();
void set_page_kind(uint32_t start, uint32_t len, int kind);

// The slow halves of the bus routines, for pages that are not plain image reads or writes.
// They stay out of line, so that the fast halves inlined into every handler stay small.
[[gnu::noinline, gnu::cold]] uint8_t read_byte_slow(uint32_t a, int kind);
[[gnu::noinline, gnu::cold]] uint16_t read_word_slow(uint32_t a, int kind);
[[gnu::noinline, gnu::cold]] uint32_t read_long_slow(uint32_t a, int kind);
[[gnu::noinline, gnu::cold]] void write_byte_slow(uint32_t a, uint8_t d, int kind);
[[gnu::noinline, gnu::cold]] void write_word_slow(uint32_t a, uint16_t d, int kind);
[[gnu::noinline, gnu::cold]] void write_long_slow(uint32_t a, uint32_t d, int kind);

inline uint8_t ReadByte(uint32_t addr)
{
    uint32_t a = addr & kAddressMask;
    int kind = page_entry(a);
    if (!(kind & kSlowRead)) [[likely]] return mem()[a];
    return read_byte_slow(a, kind);
}

inline uint16_t ReadWord(uint32_t addr)
{
    uint32_t a = addr & kAddressMask;
    int kind = page_entry(a);
    if (!(kind & kSlowRead)) [[likely]] return load_be16(mem() + a);
    return read_word_slow(a, kind);
}

inline uint32_t ReadLong(uint32_t addr)
{
    uint32_t a = addr & kAddressMask;
    int kind = page_entry(a);
    if (!(kind & kSlowRead)) [[likely]] return load_be32(mem() + a);
    return read_long_slow(a, kind);
}

inline void WriteByte(uint32_t addr, uint32_t d)
{
    uint32_t a = addr & kAddressMask;
    int kind = page_entry(a);
    if (!(kind & kSlowWrite)) [[likely]] {
        mem()[a] = static_cast<uint8_t>(d);
        return;
    }
    write_byte_slow(a, static_cast<uint8_t>(d), kind);
}

inline void WriteWord(uint32_t addr, uint32_t d)
{
    uint32_t a = addr & kAddressMask;
    int kind = page_entry(a);
    if (!(kind & kSlowWrite)) [[likely]] {
        store_be16(mem() + a, d);
        return;
    }
    write_word_slow(a, static_cast<uint16_t>(d), kind);
}

inline void WriteLong(uint32_t addr, uint32_t d)
{
    uint32_t a = addr & kAddressMask;
    int kind = page_entry(a);
    if (!(kind & kSlowWrite)) [[likely]] {
        store_be32(mem() + a, d);
        return;
    }
    write_long_slow(a, d, kind);
}

// The 68000 program counter, as an address.
inline uint32_t pc_address() { return static_cast<uint32_t>(reinterpret_cast<uint8_t*>(cpu.pc) - mem()); }
inline uint16_t* host_pc(uint32_t addr) { return reinterpret_cast<uint16_t*>(mem() + (addr & kAddressMask)); }

// Instruction-stream reads at pc (extension words), advancing pc.
inline uint16_t fetch_word()
{
    uint16_t w = load_be16(reinterpret_cast<const uint8_t*>(cpu.pc));
    ++cpu.pc;
    return w;
}
inline uint32_t fetch_long()
{
    uint32_t v = load_be32(reinterpret_cast<const uint8_t*>(cpu.pc));
    cpu.pc += 2;
    return v;
}
