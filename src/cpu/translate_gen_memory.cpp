// Operands in memory: their addresses, the page map's checks that a read or write is plain
// RAM or ROM (anything else leaves the instruction to the interpreter and the bus), and the
// loads and stores with the 68000's byte order.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include "cpu/code_map.h"
#include "cpu/translate_state.h"
#include "cpu/bus.h"

namespace translate {

using namespace Xbyak::util;

BlockGen::Address BlockGen::state(int32_t off) { return dword[rbx + off]; }

BlockGen::Address BlockGen::image(const Xbyak::Reg64& a, int size)
{
    int32_t off = tstate::image_off();
    if (size == 1) return byte[rbx + a + off];
    if (size == 2) return word[rbx + a + off];
    return dword[rbx + a + off];
}

BlockGen::Reg BlockGen::sized(const Reg32& r, int size)
{
    if (size == 1) return r.cvt8();
    if (size == 2) return r.cvt16();
    return r;
}

void BlockGen::address_of(const Operand& o, int size, int32_t adjust, const Reg32& r, int32_t index_adjust)
{
    switch (o.form) {
    case Form::Index:
        get(r, 8 + o.reg);
        add(r, adjust + static_cast<int32_t>(o.value));
        add_index(o, r, index_adjust);
        break;
    case Form::PcIndex:
        mov(r, o.value);
        add_index(o, r, index_adjust);
        break;
    case Form::Ind:
    case Form::PostInc:
        get(r, 8 + o.reg);
        if (adjust) add(r, adjust);
        break;
    case Form::PreDec:
        get(r, 8 + o.reg);
        add(r, adjust - static_cast<int32_t>(step(size, o.reg)));
        break;
    case Form::Disp:
        get(r, 8 + o.reg);
        add(r, adjust + static_cast<int32_t>(o.value));
        break;
    default: mov(r, o.value); break;
    }
}

void BlockGen::add_index(const Operand& o, const Reg32& r, int32_t index_adjust)
{
    if (o.index_long) {
        get(edx, o.index);
        if (index_adjust) add(edx, index_adjust);
    } else {
        get_sized(edx, o.index, 2);
        if (index_adjust) add(edx, index_adjust);
        movsx(edx, dx);
    }
    add(r, edx);
}

void BlockGen::need_fast_read(const Reg32& r, Label& exit)
{
    mov(edx, r);
    shr(edx, kPageShift);
    mov(edx, dword[rbx + rdx * 4 + tstate::page_map_off()]);
    test(edx, kSlowRead);
    jnz(exit, T_NEAR);
}

void BlockGen::need_fast_write(const Reg32& r, int size, Label& exit)
{
    // The page: plain RAM, or RAM under translated code; anything else is the bus's.
    Label page_ok;
    mov(edx, r);
    shr(edx, kPageShift);
    mov(edx, dword[rbx + rdx * 4 + tstate::page_map_off()]);
    cmp(edx, kPageCode);
    je(page_ok, T_NEAR);
    test(edx, edx);
    jnz(exit, T_NEAR);
    L(page_ok);
    // The bytes: no translation on them, looked up the same way wherever the store goes, so
    // that a store beside code costs what one far from it does (plain RAM has no marks). A
    // store of up to four bytes touches the granule of its address and at most the next one:
    // both counts at once (the map has a count past the top of the space for the last). The
    // block's own code is marked too by the time it runs, so a store into it leaves here.
    mov(edx, r);
    shr(edx, translate::kGranuleShift);
    if (size == 1) cmp(byte[rbx + rdx + tstate::code_map_off()], 0);
    else cmp(word[rbx + rdx + tstate::code_map_off()], 0);
    jne(exit, T_NEAR);
}

void BlockGen::load(const Reg32& to, const Operand& o, int size, const Reg32& addr)
{
    switch (o.form) {
    case Form::Dn: get_sized(to, o.reg, size); break;
    case Form::An: get_sized(to, 8 + o.reg, size); break;
    case Form::Imm: mov(to, o.value); break;
    default:
        if (size == 4) {
            mov(to, image(addr.cvt64(), 4));
            bswap(to);
        } else if (size == 2) {
            movzx(to, image(addr.cvt64(), 2));
            rol(to.cvt16(), 8);
        } else {
            movzx(to, image(addr.cvt64(), 1));
        }
        break;
    }
}

void BlockGen::store(const Operand& o, int size)
{
    if (o.form == Form::Dn) {
        put_sized(o.reg, eax, size);
    } else if (o.form == Form::An) {
        put(8 + o.reg, eax);
    } else if (size == 4) {
        mov(edx, eax);
        bswap(edx);
        mov(image(rdi, 4), edx);
    } else if (size == 2) {
        mov(edx, eax);
        rol(dx, 8);
        mov(image(rdi, 2), dx);
    } else {
        mov(image(rdi, 1), al);
    }
}

void BlockGen::step_register(const Operand& o, int size) { add_reg(8 + o.reg, step_delta(o, size)); }

}  // namespace translate

#endif
