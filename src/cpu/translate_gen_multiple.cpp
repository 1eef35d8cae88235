// MOVEM, PEA, LINK and UNLK: the instructions that move several registers or work on the
// stack. Each works out every address and makes every check of the page map first, so that
// when it is left to the interpreter nothing of it has been done.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include <bit>

#include "cpu/code_map.h"
#include "cpu/translate_state.h"
#include "cpu/bus.h"

namespace translate {

using namespace Xbyak::util;

namespace {

// The stack operand of a push or pull, and the memory operand of a load or store: Form::None
// is memory at the address register of the access.
const Operand kMemory{};

}  // namespace

void BlockGen::multiple(const Insn& in, Label& exit)
{
    switch (in.kind) {
    case Kind::Pea:
        // The address before A7 moves: PEA (A7) pushes the old A7.
        address_of(in.src, 4, 0, ecx);
        get(edi, 15);
        sub(edi, 4);
        and_(edi, kAddressMask);
        need_fast_write(edi, 4, exit);
        mov(eax, ecx);
        store(kMemory, 4);
        add_reg(15, -4);
        return;
    case Kind::Link:
        // LINK A7 pushes A7 as it was before the push.
        get(eax, 8 + in.dst.reg);
        get(ecx, 15);
        sub(ecx, 4);
        mov(edi, ecx);
        and_(edi, kAddressMask);
        need_fast_write(edi, 4, exit);
        store(kMemory, 4);
        put(8 + in.dst.reg, ecx);
        add(ecx, static_cast<int32_t>(in.src.value));
        put(15, ecx);
        return;
    case Kind::Unlk:
        // A7 goes past the frame first, so that UNLK A7 ends with A7 the long read.
        get(ecx, 8 + in.dst.reg);
        mov(esi, ecx);
        and_(esi, kAddressMask);
        need_fast_read(esi, exit);
        load(eax, kMemory, 4, esi);
        add(ecx, 4);
        put(15, ecx);
        put(8 + in.dst.reg, eax);
        return;
    default: movem(in, exit); return;
    }
}

// Memory is filled in ascending order of address with the registers in ascending order (the
// decoder has turned the list of -(An) round), from An less the whole length for -(An). An
// is written last: -(An) stores the value it had before, and (An)+ ends past the last
// register whatever was loaded into An itself. A word loaded is sign-extended into the whole
// register.
void BlockGen::movem(const Insn& in, Label& exit)
{
    const bool load_regs = in.kind == Kind::MovemLoad;
    const Operand& o = load_regs ? in.src : in.dst;
    const int size = in.size;
    const uint32_t len = static_cast<uint32_t>(std::popcount(in.list) * size);
    if (o.form == Form::PreDec) {
        get(edi, 8 + o.reg);
        sub(edi, len);
    } else {
        address_of(o, size, 0, edi);
    }
    // At an odd address the interpreter transfers nothing, as the 68000 takes an address error.
    test(dil, 1);
    jnz(exit, T_NEAR);
    and_(edi, kAddressMask);
    // A range that wraps round the top of the space is left to the interpreter.
    lea(esi, ptr[rdi + (len - 1)]);
    cmp(esi, kAddressMask);
    ja(exit, T_NEAR);
    if (load_regs) {
        need_fast_read(edi, exit);
        need_fast_read(esi, exit);
    } else {
        need_fast_range_write(exit);
    }
    // The last byte's address is checked: esi is free for the register's final value.
    if (o.form == Form::PostInc) {
        get(esi, 8 + o.reg);
        add(esi, len);
    }
    const int32_t img = tstate::image_off();
    int32_t at = 0;
    for (int r = 0; r < 16; ++r) {
        if (!(in.list & (1u << r))) continue;
        if (load_regs) {
            if (size == 4) {
                mov(eax, dword[rbx + rdi + img + at]);
                bswap(eax);
            } else {
                movzx(eax, word[rbx + rdi + img + at]);
                rol(ax, 8);
                movsx(eax, ax);
            }
            put(r, eax);
        } else {
            get(eax, r);
            if (size == 4) {
                bswap(eax);
                mov(dword[rbx + rdi + img + at], eax);
            } else {
                rol(ax, 8);
                mov(word[rbx + rdi + img + at], ax);
            }
        }
        at += size;
    }
    if (o.form == Form::PostInc) put(8 + o.reg, esi);
    if (o.form == Form::PreDec) add_reg(8 + o.reg, -static_cast<int32_t>(len));
}

void BlockGen::need_fast_range_write(Label& exit)
{
    // Both pages plain RAM, or RAM under translated code with no translation on the bytes.
    Label plain;
    xor_(r8d, r8d);
    for (const Reg32& r : {edi, esi}) {
        Label next;
        mov(edx, r);
        shr(edx, kPageShift);
        mov(edx, dword[rbx + rdx * 4 + tstate::page_map_off()]);
        test(edx, edx);
        jz(next, T_NEAR);
        cmp(edx, kPageCode);
        jne(exit, T_NEAR);
        mov(r8d, 1);
        L(next);
    }
    test(r8d, r8d);
    jz(plain, T_NEAR);
    // Every granule from the first byte's to the last byte's.
    Label granule;
    mov(edx, edi);
    shr(edx, kGranuleShift);
    mov(r9d, esi);
    shr(r9d, kGranuleShift);
    L(granule);
    cmp(byte[rbx + rdx + tstate::code_map_off()], 0);
    jne(exit, T_NEAR);
    inc(edx);
    cmp(edx, r9d);
    jbe(granule, T_NEAR);
    L(plain);
}

}  // namespace translate

#endif
