// Effective addresses.
//
// The six mode/register bits of an operand are turned into one of thirteen forms at table
// build time; every instruction template is instantiated per form, so operand decoding is
// done by the compiler rather than at run time. The register number stays a run-time value
// taken from the opcode.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "cpu/cpu.h"
#include "cpu/dispatch.h"
#include "cpu/size.h"
#include "cpu/bus.h"

enum EaForm : int {
    kDn = 0,
    kAn = 1,
    kInd = 2,      // (An)
    kPostInc = 3,  // (An)+
    kPreDec = 4,   // -(An)
    kDisp = 5,     // d16(An)
    kIndex = 6,    // d8(An,Xn)
    kAbsW = 7,
    kAbsL = 8,
    kPcDisp = 9,   // d16(PC)
    kPcIndex = 10, // d8(PC,Xn)
    kImm = 11,
    kBadForm = 12, // mode 7 with register 5 to 7
    kEaForms = 13,
};

constexpr int ea_form(unsigned mode, unsigned r)
{
    if (mode < 7) return static_cast<int>(mode);
    return r <= 4 ? static_cast<int>(7 + r) : kBadForm;
}

// The form of the operand in the low six bits of an opcode.
constexpr int ea_form_low(uint16_t op) { return ea_form((op >> 3) & 7, op & 7); }
// The form of MOVE's destination: register in bits 11-9, mode in bits 8-6.
constexpr int ea_form_move_dest(uint16_t op) { return ea_form((op >> 6) & 7, (op >> 9) & 7); }

// Sets of forms, as bit masks, that a family accepts; the others decode as illegal.
constexpr uint32_t form_bit(int f) { return 1u << f; }
constexpr uint32_t kAnyForm = 0x0FFF;                                  // everything but kBadForm
constexpr uint32_t kDataForms = kAnyForm & ~form_bit(kAn);             // data addressing modes
constexpr uint32_t kAlterForms = 0x01FF;                               // Dn to abs.L
constexpr uint32_t kDataAlterForms = kAlterForms & ~form_bit(kAn);
constexpr uint32_t kMemAlterForms = kDataAlterForms & ~form_bit(kDn);
// Destinations written through a plain store also take the PC-relative forms.
constexpr uint32_t kWriteForms = kAlterForms | form_bit(kPcDisp) | form_bit(kPcIndex);
constexpr uint32_t kDataWriteForms = kWriteForms & ~form_bit(kAn);
constexpr uint32_t kControlForms = form_bit(kInd) | form_bit(kDisp) | form_bit(kIndex) | form_bit(kAbsW) |
                                   form_bit(kAbsL) | form_bit(kPcDisp) | form_bit(kPcIndex);

// Operand reads of a given size accept An for word and long only.
template <class S> constexpr uint32_t kReadForms = S::bits == 8 ? kDataForms : kAnyForm;
template <class S> constexpr uint32_t kRmwForms = S::bits == 8 ? kDataAlterForms : kAlterForms;
template <class S> constexpr uint32_t kPutForms = S::bits == 8 ? kDataWriteForms : kWriteForms;

// (An)+ and -(An) step by the operand size, except that A7 stays even for bytes.
template <class S> constexpr uint32_t step(int r)
{
    if constexpr (S::bytes == 1) return r == 7 ? 2 : 1;
    return S::bytes;
}

// A brief extension word: index register, index size and an 8-bit displacement.
inline uint32_t brief_ext(uint32_t base)
{
    uint16_t w = fetch_word();
    int32_t index = cpu.reg[(w >> 12) & 15];
    if (!(w & 0x800)) index = static_cast<int16_t>(index);
    return base + static_cast<uint32_t>(index) + static_cast<uint32_t>(static_cast<int8_t>(w & 0xFF));
}

// How many extension words the address of a memory operand takes.
template <int F> constexpr int extension_words()
{
    static_assert(F >= kInd && F <= kPcIndex, "not a memory form");
    if constexpr (F == kAbsL) return 2;
    else if constexpr (F >= kDisp) return 1;
    else return 0;
}

// Address of a memory operand; consumes extension words and applies (An)+ and -(An).
template <class S, int F> inline uint32_t ea_address(int r)
{
    static_assert(F >= kInd && F <= kPcIndex, "not a memory form");
    if constexpr (F == kInd) {
        return cpu.areg(r);
    } else if constexpr (F == kPostInc) {
        uint32_t a = cpu.areg(r);
        cpu.set_areg(r, a + step<S>(r));
        return a;
    } else if constexpr (F == kPreDec) {
        uint32_t a = cpu.areg(r) - step<S>(r);
        cpu.set_areg(r, a);
        return a;
    } else if constexpr (F == kDisp) {
        return cpu.areg(r) + static_cast<uint32_t>(static_cast<int16_t>(fetch_word()));
    } else if constexpr (F == kIndex) {
        return brief_ext(cpu.areg(r));
    } else if constexpr (F == kAbsW) {
        return static_cast<uint32_t>(static_cast<int16_t>(fetch_word()));
    } else if constexpr (F == kAbsL) {
        return fetch_long();
    } else if constexpr (F == kPcDisp) {
        uint32_t base = pc_address();
        return base + static_cast<uint32_t>(static_cast<int16_t>(fetch_word()));
    } else {
        return brief_ext(pc_address());
    }
}

// Reads an operand (GetFromEA).
template <class S, int F> inline uint32_t ea_read(int r)
{
    if constexpr (F == kDn) {
        return clip<S>(cpu.dreg(r));
    } else if constexpr (F == kAn) {
        static_assert(S::bits != 8, "no byte access to address registers");
        return clip<S>(cpu.areg(r));
    } else if constexpr (F == kImm) {
        if constexpr (S::bits == 8) return fetch_word() & 0xFF;
        else if constexpr (S::bits == 16) return fetch_word();
        else return fetch_long();
    } else {
        static_assert(F != kBadForm, "invalid form reached");
        return S::read(ea_address<S, F>(r));
    }
}

// Writes an operand (PutToEA). A word written to An replaces only its low word; the
// PC-relative forms write to the PC-relative address.
template <class S, int F> inline void ea_write(int r, uint32_t v)
{
    if constexpr (F == kDn) {
        set_dreg<S>(r, v);
    } else if constexpr (F == kAn) {
        static_assert(S::bits != 8, "no byte access to address registers");
        set_dreg<S>(8 + r, v);
    } else {
        static_assert(F != kImm && F != kBadForm, "invalid destination");
        S::write(ea_address<S, F>(r), v);
    }
}

// Read-modify-write (ModifyAtEA / RewriteEA): the operand's location is resolved once, when
// it is read, and the write-back goes to the same place.
// The location is held in `write_back`, one static object, so that the handler's read and
// its write-back, inlined apart, meet at a fixed address.
struct WriteBack {
    uint8_t* dest;     // where the write-back stores: the image, or &dummy
    int32_t dummy;     // the sink of a write-back that must not land in the image
    uint8_t mea_acc;   // 0 plain store, 1 also mark the screen page, 2 also a bus write (I/O, code)
    int32_t lastAddr;  // the I/O address of a bus write-back
};
extern WriteBack write_back;

// ROM, screen, I/O and unmapped operands: where the write-back goes depends on the page.
template <class S> [[gnu::noinline, gnu::cold]] uint32_t modify_at_slow(uint32_t a, int kind)
{
    uint8_t* p = mem() + a;
    switch (kind) {
    case kPageRom:
        write_back.dest = reinterpret_cast<uint8_t*>(&write_back.dummy);
        write_back.mea_acc = 0;
        return S::load(p);
    case kPageScreen:
        write_back.dest = p;
        write_back.mea_acc = 1;
        return S::load(p);
    case kPageIO:
        write_back.dest = reinterpret_cast<uint8_t*>(&write_back.dummy);
        write_back.mea_acc = 2;
        write_back.lastAddr = static_cast<int32_t>(a);
        return S::read(a);
    case kPageCode:
        // RAM under translated code: the write-back goes through the bus, which drops the
        // translations over the bytes it changes.
        write_back.dest = reinterpret_cast<uint8_t*>(&write_back.dummy);
        write_back.mea_acc = 2;
        write_back.lastAddr = static_cast<int32_t>(a);
        return S::load(p);
    default:
        write_back.dest = reinterpret_cast<uint8_t*>(&write_back.dummy);
        write_back.mea_acc = 0;
        return 0;
    }
}

template <class S> inline uint32_t modify_at(uint32_t addr)
{
    uint32_t a = addr & kAddressMask;
    int kind = page_entry(a);
    if (kind == kPageRam) [[likely]] {
        write_back.dest = mem() + a;
        write_back.mea_acc = 0;
        return S::load(write_back.dest);
    }
    return modify_at_slow<S>(a, kind);
}

template <class S> inline void rewrite_mem(uint32_t v)
{
    S::store(write_back.dest, v);
    if (write_back.mea_acc) [[unlikely]] {
        if (write_back.mea_acc == 1) vmMarkScreen(static_cast<uint32_t>(write_back.dest - mem()));
        else S::write(static_cast<uint32_t>(write_back.lastAddr), v);
    }
}

template <class S, int F> inline uint32_t ea_modify(int r)
{
    if constexpr (F == kDn) return clip<S>(cpu.dreg(r));
    else if constexpr (F == kAn) return clip<S>(cpu.areg(r));
    else {
        static_assert(F <= kAbsL, "not an alterable form");
        return modify_at<S>(ea_address<S, F>(r));
    }
}

template <class S, int F> inline void ea_rewrite(int r, uint32_t v)
{
    if constexpr (F == kDn) set_dreg<S>(r, v);
    else if constexpr (F == kAn) set_dreg<S>(8 + r, v);
    else rewrite_mem<S>(v);
}

// Handler families: a family is a struct with `template <int F> static void run()`, one
// instruction written once; `forms<Family, Allowed>` lists its instantiation for each of the
// thirteen forms, with InvalidCode for the forms outside `Allowed`, both as plain handlers (the
// function table) and threaded (the fast loop's table).
void InvalidCode();

template <size_t N> struct FormSet {
    std::array<Handler, N> plain;
    std::array<ThreadedPair, N> threaded;
};

template <class Family, bool Valid, int F> constexpr Handler pick_form()
{
    if constexpr (Valid) return &Family::template run<F>;
    else return &InvalidCode;
}

template <class Family, bool Valid, int F> constexpr ThreadedPair pick_threaded_form()
{
    if constexpr (Valid) return threaded_pair<&Family::template run<F>>;
    else return threaded_pair<&InvalidCode>;
}

template <class Family, uint32_t Allowed, int... F>
constexpr FormSet<kEaForms> make_forms(std::integer_sequence<int, F...>)
{
    return {{pick_form<Family, ((Allowed >> F) & 1) != 0, F>()...},
            {pick_threaded_form<Family, ((Allowed >> F) & 1) != 0, F>()...}};
}

template <class Family, uint32_t Allowed>
inline constexpr FormSet<kEaForms> forms = make_forms<Family, Allowed>(std::make_integer_sequence<int, kEaForms>{});

// Two operands (MOVE): index source form x 13 + destination form.
template <class Family, bool Valid, int FS, int FD> constexpr Handler pick_form2()
{
    if constexpr (Valid) return &Family::template run<FS, FD>;
    else return &InvalidCode;
}

template <class Family, bool Valid, int FS, int FD> constexpr ThreadedPair pick_threaded_form2()
{
    if constexpr (Valid) return threaded_pair<&Family::template run<FS, FD>>;
    else return threaded_pair<&InvalidCode>;
}

template <class Family, uint32_t SrcAllowed, uint32_t DstAllowed, int... I>
constexpr FormSet<kEaForms * kEaForms> make_forms2(std::integer_sequence<int, I...>)
{
    return {{pick_form2<Family, ((SrcAllowed >> (I / kEaForms)) & (DstAllowed >> (I % kEaForms)) & 1) != 0,
                        I / kEaForms, I % kEaForms>()...},
            {pick_threaded_form2<Family, ((SrcAllowed >> (I / kEaForms)) & (DstAllowed >> (I % kEaForms)) & 1) != 0,
                                 I / kEaForms, I % kEaForms>()...}};
}

template <class Family, uint32_t SrcAllowed, uint32_t DstAllowed>
inline constexpr FormSet<kEaForms * kEaForms> forms2 =
    make_forms2<Family, SrcAllowed, DstAllowed>(std::make_integer_sequence<int, kEaForms * kEaForms>{});
