// The instructions that compute: moves, arithmetic, logic, compares, shifts and the like.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include "cpu/bus.h"

namespace translate {

using namespace Xbyak::util;

// The count is a constant built into the host code. C is caught in r8b and V in r9b before the
// store, because a word stored to memory goes through a rotate that changes the host's flags.
void BlockGen::shift(const Insn& in, uint8_t live)
{
    int size = in.size;
    int bits = size * 8;
    switch (in.kind) {
    case Kind::Lsr:
        shr(eax, in.count);
        setc(r8b);
        break;
    case Kind::Asr:
        // The operand arrives zero-extended, so its sign has to fill eax before sar can shift
        // copies of it in.
        if (size != 4) movsx(eax, sized(eax, size));
        sar(eax, in.count);
        setc(r8b);
        break;
    case Kind::Lsl:
        if (size == 4) {
            shl(eax, in.count);
            setc(r8b);
        } else {
            // The last bit shifted out of a byte or word stays in eax, just above the operand:
            // byte 0x81 shifted by 1 is 0x102, and bit 8 gives C = 1.
            shl(eax, in.count);
            bt(eax, bits);
            setc(r8b);
        }
        break;
    default:  // ASL: in 64 bits, where the operand cannot overflow
        if (size == 4) movsxd(rax, eax);
        else movsx(rax, sized(eax, size));
        shl(rax, in.count);
        bt(rax, bits);
        setc(r8b);
        if (size == 4) movsxd(rdx, eax);
        else movsx(rdx, sized(eax, size));
        // V is set when the result, cut to its size and sign-extended again, is no longer the full
        // product: byte 0x40 shifted by 1 is 128, but reads back as -128.
        cmp(rdx, rax);
        setne(r9b);
        break;
    }
    if (in.kind != Kind::Asl) xor_(r9d, r9d);
    store(in.dst, size);
    if (live & kFlagsNZ) set_nz(size);
    if (live & (kFlagsCV | kFlagsX)) store_cv(true);
}

void BlockGen::extended(const Insn& in, uint8_t live)
{
    const int size = in.size;
    // NEGX is 0 - operand - X, so the operand becomes the source and the subtract below serves
    // both kinds.
    if (in.kind == Kind::NegX) {
        mov(ecx, eax);
        xor_(eax, eax);
    }
    x_into(edx);
    bt(edx, 0);  // the host's carry is X
    // Working at the operand's width makes the host's carry and overflow those of the 68000: byte
    // 0xFF + 0 + X of 1 gives 0 with C set, and Z keeps its old value.
    if (in.kind == Kind::AddX) adc(sized(eax, size), sized(ecx, size));
    else sbb(sized(eax, size), sized(ecx, size));
    setc(r8b);
    seto(r9b);
    store(in.dst, size);
    if (live & kFlagsNZ) set_nz_sticky(size);
    if (live & (kFlagsCV | kFlagsX)) store_cv(true);
}

// DIVU, DIVS with the dividend in eax and a non-zero divisor word in ecx.
void BlockGen::divide_word(const Insn& in, uint8_t live)
{
    Label overflow, done;
    if (in.kind == Kind::Divu) {
        movzx(ecx, cx);
        // With edx zero the quotient fits in 32 bits, so div cannot trap; only a quotient above
        // 0xFFFF is an overflow.
        xor_(edx, edx);
        div(ecx);
        cmp(eax, 0xFFFF);
        ja(overflow, T_NEAR);
    } else {
        // -2^31 / -1 overflows 16 bits, and the host's division would trap on it.
        movsx(ecx, cx);
        cmp(ecx, -1);
        Label divide;
        jne(divide, T_NEAR);
        cmp(eax, 0x80000000u);
        je(overflow, T_NEAR);
        L(divide);
        cdq();
        idiv(ecx);
        // A signed quotient fits when sign-extending its low word gives it back: 40000 reads back
        // as -25536 and overflows.
        movsx(r8d, ax);
        cmp(r8d, eax);
        jne(overflow, T_NEAR);
    }
    // Dn = remainder:quotient, N and Z from the quotient.
    shl(edx, 16);
    // The upper half of a negative quotient would spoil the remainder. For 100007 / 10, quotient
    // 0x2710 and remainder 7 make 0x00072710.
    movzx(eax, ax);
    or_(eax, edx);
    store(in.dst, 4);
    if (live & kFlagsNZ) set_nz(2);
    if (live & kFlagsCV) clear_cv();
    jmp(done, T_NEAR);
    // Dn as it was, N and V set, Z and C cleared.
    L(overflow);
    if (live & kFlagsNZ) {
        // Any negative, non-zero value would do here: it reads as N set and Z clear. Dn is
        // untouched, as eax was only a copy of it.
        mov(eax, 0x80000000u);
        set_nz(4);
    }
    if (live & kFlagsCV) {
        xor_(r8d, r8d);
        mov(r9d, 1);
        store_cv(false);
    }
    L(done);
}

void BlockGen::compute(const Insn& in, uint8_t live, Label& exit)
{
    const int size = in.size;
    if (in.kind == Kind::Pea || in.kind == Kind::MovemSave || in.kind == Kind::MovemLoad || in.kind == Kind::Link ||
        in.kind == Kind::Unlk) {
        // These make their own checks, and take no live flags because they leave the condition
        // codes alone.
        multiple(in, exit);
        return;
    }
    // Addresses and checks first: nothing has changed when the instruction is left to the
    // interpreter.
    const bool src_mem = in_memory(in.src.form);
    const bool dst_mem = in_memory(in.dst.form);
    if (src_mem) address_of(in.src, size, 0, esi);
    if (dst_mem) {
        // The source's step has happened when the destination's address is worked out.
        bool stepped = steps(in.src.form);
        // The registers are not stepped until every check has passed, so the step is passed as an
        // adjustment: in MOVE.W (A0)+,(A0)+ with A0 at 0x1000, esi is 0x1000 and edi 0x1002.
        bool same = stepped && in.src.reg == in.dst.reg;
        bool same_index = stepped && in.dst.index == 8 + in.src.reg &&
                          (in.dst.form == Form::Index || in.dst.form == Form::PcIndex);
        address_of(in.dst, size, same ? step_delta(in.src, size) : 0, edi,
                   same_index ? step_delta(in.src, size) : 0);
    }
    // LEA keeps the unmasked address and reads no memory, so it finishes before the mask and the
    // page checks.
    if (in.kind == Kind::Lea) {
        put(8 + in.dst.reg, esi);
        return;
    }
    if (src_mem) {
        and_(esi, kAddressMask);
        need_fast_read(esi, exit);
    }
    if (dst_mem) {
        and_(edi, kAddressMask);
        if (reads_destination(in.kind)) need_fast_read(edi, exit);
        if (writes_destination(in.kind)) need_fast_write(edi, size, exit);
    }
    // The source is read before any register steps, so MOVE.L A0,-(A0) stores A0 as it was.
    if (in.src.form != Form::None) load(ecx, in.src, size, esi);
    const bool divide = in.kind == Kind::Divu || in.kind == Kind::Divs;
    if (divide) {
        // A zero divisor: the interpreter raises the exception.
        test(cx, cx);
        jz(exit, T_NEAR);
    }
    // The last jump to the exit is behind us; from here on the instruction may change registers
    // and memory.
    step_register(in.src, size);
    step_register(in.dst, size);
    // Reading the destination after the steps lets ADDA.W (A0)+,A0 add to the stepped A0. Address
    // arithmetic and divides use the whole register whatever the operand size.
    if (reads_destination(in.kind))
        load(eax, in.dst, in.kind == Kind::CmpA || in.kind == Kind::AddA || in.kind == Kind::SubA || divide ? 4 : size,
             edi);

    const Reg a = sized(eax, size);
    const Reg c = sized(ecx, size);
    switch (in.kind) {
    case Kind::Move:
    case Kind::Clr:
        if (in.kind == Kind::Clr) xor_(eax, eax);
        else mov(eax, ecx);
        store(in.dst, size);
        if (live & kFlagsNZ) set_nz(size);
        if (live & kFlagsCV) clear_cv();
        return;
    case Kind::MoveA:
        if (size == 2) movsx(eax, cx);
        else mov(eax, ecx);
        store(in.dst, 4);
        return;
    case Kind::AddA:
    case Kind::SubA:
    case Kind::CmpA:
        // A word source is sign-extended and the operation is done on all 32 bits, so CMPA.W also
        // sets its flags from a long compare.
        if (size == 2) movsx(ecx, cx);
        if (in.kind == Kind::AddA) add(eax, ecx);
        else sub(eax, ecx);
        if (in.kind != Kind::CmpA) {
            store(in.dst, 4);
            return;
        }
        setc(r8b);
        seto(r9b);
        if (live & kFlagsNZ) set_nz(4);
        if (live & kFlagsCV) store_cv(false);
        return;
    case Kind::Add:
    case Kind::Sub:
    case Kind::Cmp:
    case Kind::Neg:
        if (in.kind == Kind::Add) add(a, c);
        else if (in.kind == Kind::Neg) neg(a);
        else sub(a, c);
        setc(r8b);
        seto(r9b);
        if (in.kind != Kind::Cmp) store(in.dst, size);
        if (live & kFlagsNZ) set_nz(size);
        // A compare keeps X; the others set X to C, so their flags are stored even when X alone is
        // live.
        if (in.kind == Kind::Cmp) {
            if (live & kFlagsCV) store_cv(false);
        } else if (live & (kFlagsCV | kFlagsX)) {
            store_cv(true);
        }
        return;
    case Kind::And:
    case Kind::Or:
    case Kind::Eor:
    case Kind::Tst:
    case Kind::Not:
        // TST has no operation, since eax already holds the value to test.
        if (in.kind == Kind::And) and_(a, c);
        else if (in.kind == Kind::Or) or_(a, c);
        else if (in.kind == Kind::Eor) xor_(a, c);
        else if (in.kind == Kind::Not) not_(a);
        if (in.kind != Kind::Tst) store(in.dst, size);
        if (live & kFlagsNZ) set_nz(size);
        if (live & kFlagsCV) clear_cv();
        return;
    case Kind::ExtW:
    case Kind::ExtL:
    case Kind::Swap:
        if (in.kind == Kind::ExtW) movsx(eax, al);
        else if (in.kind == Kind::ExtL) movsx(eax, ax);
        else rol(eax, 16);
        store(in.dst, size);
        if (live & kFlagsNZ) set_nz(size);
        if (live & kFlagsCV) clear_cv();
        return;
    case Kind::Scc:
        condition(in.cond);
        // 1 becomes 0xFFFFFFFF, so the byte stored is 0xFF when the condition holds and 0 when
        // not.
        neg(eax);
        store(in.dst, 1);
        return;
    case Kind::Mulu:
    case Kind::Muls:
        if (in.kind == Kind::Muls) {
            movsx(eax, ax);
            movsx(ecx, cx);
        }
        // The low 32 bits hold the whole product of two words, signed or not: 0xFFFF * 0xFFFF is
        // 0xFFFE0001. It cannot overflow, so V and C are cleared.
        imul(eax, ecx);
        store(in.dst, 4);
        if (live & kFlagsNZ) set_nz(4);
        if (live & kFlagsCV) clear_cv();
        return;
    case Kind::Divu:
    case Kind::Divs: divide_word(in, live); return;
    case Kind::Exg:
        // Both registers were loaded above, so the old destination in eax can overwrite the source
        // while ecx still holds the source's old value.
        store(in.src, 4);
        mov(eax, ecx);
        store(in.dst, 4);
        return;
    case Kind::AddX:
    case Kind::SubX:
    case Kind::NegX: extended(in, live); return;
    case Kind::Tas: tas(in, live); return;
    case Kind::Btst:
    case Kind::Bchg:
    case Kind::Bclr:
    case Kind::Bset: bit_op(in, live); return;
    case Kind::Rol:
    case Kind::Ror:
    case Kind::Roxl:
    case Kind::Roxr: rotate(in, live); return;
    default:
        // The remaining kinds are the plain shifts: a data register as source means its count is
        // in ecx at run time, otherwise in.count is used.
        if (in.src.form == Form::Dn) shift_by_register(in, live);
        else shift(in, live);
        return;
    }
}

}  // namespace translate

#endif
