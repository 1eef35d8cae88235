// The shifts of a data register by a count in a register, and the rotates by either count.
// The operand is in eax, zero-extended to 64 bits, and a register count in ecx. A register
// count is taken modulo 64; counts at or beyond the operand size shift every bit out, which
// the host does by shifting the operand in 64 bits, where no count up to 63 overflows.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

namespace translate {

using namespace Xbyak::util;

namespace {

// rax from eax, the operand of `size` bytes sign-extended.
void sign_extend(Xbyak::CodeGenerator& g, const Xbyak::Reg64& to, const Xbyak::Reg32& from, int size)
{
    if (size == 4) g.movsxd(to, from);
    else if (size == 2) g.movsx(to, from.cvt16());
    else g.movsx(to, from.cvt8());
}

}  // namespace

void BlockGen::shift_by_register(const Insn& in, uint8_t live)
{
    const int size = in.size;
    const int bits = size * 8;
    Label shifting, flags;
    // A count of 0 changes nothing but the flags: N and Z of the operand, V and C cleared,
    // X kept.
    and_(ecx, 63);
    jnz(shifting, T_NEAR);
    if (live & kFlagsCV) {
        xor_(r8d, r8d);
        xor_(r9d, r9d);
        store_cv(false);
    }
    jmp(flags, T_NEAR);
    L(shifting);
    switch (in.kind) {
    case Kind::Lsl:
        shl(rax, cl);
        bt(rax, bits);
        setc(r8b);
        xor_(r9d, r9d);
        break;
    case Kind::Lsr:  // by count - 1, then by one more for the last bit out
        dec(ecx);
        shr(rax, cl);
        shr(rax, 1);
        setc(r8b);
        xor_(r9d, r9d);
        break;
    case Kind::Asr:
        sign_extend(*this, rax, eax, size);
        dec(ecx);
        sar(rax, cl);
        sar(rax, 1);
        setc(r8b);
        xor_(r9d, r9d);
        break;
    default:  // ASL: V when the operand shifted by up to its size in 64 bits is not its own sign extension
        mov(r8d, ecx);
        mov(r9d, bits);
        cmp(ecx, r9d);
        cmova(ecx, r9d);
        sign_extend(*this, rdx, eax, size);
        shl(rdx, cl);
        sign_extend(*this, r9, edx, size);
        cmp(r9, rdx);
        setne(r9b);
        mov(ecx, r8d);
        shl(rax, cl);
        bt(rax, bits);
        setc(r8b);
        break;
    }
    store(in.dst, size);
    if (live & (kFlagsCV | kFlagsX)) store_cv(true);
    L(flags);
    if (live & kFlagsNZ) set_nz(size);
}

// ROL and ROR: C is the last bit out, which is the bit rotated into the other end; X is kept.
// ROXL and ROXR: X above the operand's top bit, the two rotated together as one of size + 1
// bits, so that the count goes modulo size + 1 and a count that comes to 0 leaves C = X.
void BlockGen::rotate(const Insn& in, uint8_t live)
{
    const int size = in.size;
    const int bits = size * 8;
    const bool by_register = in.src.form == Form::Dn;
    const bool left = in.kind == Kind::Rol || in.kind == Kind::Roxl;
    Label flags;
    if (by_register) and_(ecx, 63);
    else mov(ecx, in.count);
    if (in.kind == Kind::Rol || in.kind == Kind::Ror) {
        Label rotating;
        if (by_register) {
            jnz(rotating, T_NEAR);
            if (live & kFlagsCV) {
                xor_(r8d, r8d);
                xor_(r9d, r9d);
                store_cv(false);
            }
            jmp(flags, T_NEAR);
        }
        L(rotating);
        // The host takes a count beyond the size of a byte or word modulo that size, as the
        // 68000 does.
        if (left) rol(sized(eax, size), cl);
        else ror(sized(eax, size), cl);
        bt(eax, left ? 0 : bits - 1);
        setc(r8b);
        xor_(r9d, r9d);
        store(in.dst, size);
        if (live & kFlagsCV) store_cv(false);
        L(flags);
        if (live & kFlagsNZ) set_nz(size);
        return;
    }
    // An immediate count (1 to 8) is below size + 1 already.
    if (by_register) {
        Label reduce, reduced;
        L(reduce);
        cmp(ecx, bits + 1);
        jb(reduced, T_NEAR);
        sub(ecx, bits + 1);
        jmp(reduce, T_NEAR);
        L(reduced);
    }
    x_into(edx);
    shl(rdx, bits);
    or_(rax, rdx);
    mov(rdx, rax);
    // The two parts of the rotation of size + 1 bits: by the count one way and by size + 1
    // less the count the other; bit `bits` of the sum is the new X.
    if (left) shl(rax, cl);
    else shr(rax, cl);
    neg(ecx);
    add(ecx, bits + 1);
    if (left) shr(rdx, cl);
    else shl(rdx, cl);
    or_(rax, rdx);
    bt(rax, bits);
    setc(r8b);
    xor_(r9d, r9d);
    store(in.dst, size);
    if (live & kFlagsNZ) set_nz(size);
    if (live & (kFlagsCV | kFlagsX)) store_cv(true);
}

}  // namespace translate

#endif
