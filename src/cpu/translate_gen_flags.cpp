// The condition codes, held in host registers while blocks run, in the form the interpreter
// keeps them in: r14 the result that N and Z are read from (sign-extended to 64 bits: N its
// sign, Z its low 32 bits being zero), and r15d C, V and X as the bytes 0, 1 and 3 of one word.
// They are read from the state where the code enters from the loop and written back to it
// wherever it returns to the loop; a block that goes on into another hands them over in place.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include "cpu/translate_state.h"

namespace translate {

using namespace Xbyak::util;

void BlockGen::set_nz(int size)
{
    if (size == 4) movsxd(r14, eax);
    else movsx(r14, sized(eax, size));
}

void BlockGen::set_nz_sticky(int size)
{
    // A zero result keeps Z: the result word stays 0 when Z was set, and becomes 1 (not
    // negative, not zero) when it was clear.
    Label done;
    if (size == 4) movsxd(rdx, eax);
    else movsx(rdx, sized(eax, size));
    test(edx, edx);
    jnz(done, T_NEAR);
    test(r14d, r14d);
    setne(dl);
    L(done);
    mov(r14, rdx);
}

// Neither this nor store_cv nor set_nz touches the host's flags, so that a branch after the
// instruction can test the flags of its host operation directly.
void BlockGen::clear_cv() { mov(r15w, 0); }

void BlockGen::store_cv(bool with_x)
{
    // V << 8 | C into dx, with byte moves rather than a shift.
    movzx(edx, r9b);
    mov(dh, dl);
    mov(dl, r8b);
    if (with_x) {
        // X = C, in the top byte, and the spare byte cleared, as the interpreter's store of
        // all three leaves it.
        movzx(r15d, r8b);
        bswap(r15d);
    }
    mov(r15w, dx);
}

void BlockGen::x_into(const Reg32& to)
{
    test(r15d, 0xFF000000);
    setne(to.cvt8());
    movzx(to, to.cvt8());
}

// In the state C, V, X and the spare byte are the bytes 0 to 3 of the word; held, X and the
// spare byte change places, so that X goes in with a byte swap.
void BlockGen::load_flags()
{
    mov(r14, qword[rbx + tstate::nz_off()]);
    mov(r15d, state(tstate::cvx_off()));
    bswap(r15d);
    ror(r15d, 16);
    rol(r15w, 8);
}

void BlockGen::save_flags()
{
    mov(qword[rbx + tstate::nz_off()], r14);
    rol(r15w, 8);
    rol(r15d, 16);
    bswap(r15d);
    mov(state(tstate::cvx_off()), r15d);
}

// Whether the host's flags after the instruction are its 68000 flags (but X): its operation
// is one host instruction of its size that sets them as the 68000 does (a subtract's borrow
// is the host's carry; the logical ones clear carry and overflow), and nothing after it
// changes them (a word stored to memory goes through a rotate).
bool BlockGen::host_flags_hold(const Insn& in)
{
    switch (in.kind) {
    case Kind::Cmp:
    case Kind::CmpA: return true;
    case Kind::Add:
    case Kind::Sub:
    case Kind::Neg:
    case Kind::And:
    case Kind::Or:
    case Kind::Eor: return in.dst.form == Form::Dn;
    default: return false;
    }
}

// The host's flags set from the held ones so that the odd condition of the pair cc (LS, CS,
// EQ, VS, MI, LT, LE) holds exactly when the returned host condition does. Any non-zero flag
// byte counts as set.
BlockGen::HostCond BlockGen::test_condition(int cc)
{
    auto n_xor_v = [&] {
        bt(r14, 63);  // N
        setc(al);
        test(r15d, 0xFF00);  // V
        setne(dl);
        xor_(al, dl);
    };
    auto or_z = [&] {
        test(r14d, r14d);
        setz(dl);
        or_(al, dl);
    };
    switch (cc >> 1) {
    case 1:  // HI, LS
        test(r14d, r14d);
        setz(al);
        or_(al, r15b);
        return HostCond::NonZero;
    case 2: test(r15b, r15b); return HostCond::NonZero;      // CC, CS
    case 3: test(r14d, r14d); return HostCond::Zero;         // NE, EQ
    case 4: test(r15d, 0xFF00); return HostCond::NonZero;    // VC, VS
    case 5: test(r14, r14); return HostCond::Sign;           // PL, MI
    case 6:                                                  // GE, LT
        n_xor_v();
        return HostCond::NonZero;
    default:  // GT, LE
        n_xor_v();
        or_z();
        return HostCond::NonZero;
    }
}

// The even conditions are the negations of the odd ones.
BlockGen::HostCond BlockGen::host_condition(int cc)
{
    if (prev_ && host_flags_hold(*prev_)) return static_cast<HostCond>(kFromHost + cc);
    HostCond h = test_condition(cc);
    if (cc & 1) return h;
    switch (h) {
    case HostCond::NonZero: return HostCond::Zero;
    case HostCond::Zero: return HostCond::NonZero;
    case HostCond::Sign: return HostCond::NotSign;
    default: return HostCond::Sign;
    }
}

void BlockGen::store_z()
{
    // N is the sign of the held result; its low word 0 or 1 gives Z.
    shr(r14, 63);
    shl(r14, 63);
    movzx(edx, r8b);
    xor_(edx, 1);
    or_(r14, rdx);
}

void BlockGen::condition(int cc)
{
    if (cc == 0 || cc == 1) {
        mov(eax, cc == 0 ? 1 : 0);
        return;
    }
    switch (host_condition(cc)) {
    case HostCond::NonZero: setne(al); break;
    case HostCond::Zero: sete(al); break;
    case HostCond::Sign: sets(al); break;
    case HostCond::NotSign: setns(al); break;
    case HostCond::Hi: seta(al); break;
    case HostCond::Ls: setbe(al); break;
    case HostCond::Cc: setae(al); break;
    case HostCond::Cs: setb(al); break;
    case HostCond::Ne: setne(al); break;
    case HostCond::Eq: sete(al); break;
    case HostCond::Vc: setno(al); break;
    case HostCond::Vs: seto(al); break;
    case HostCond::Pl: setns(al); break;
    case HostCond::Mi: sets(al); break;
    case HostCond::Ge: setge(al); break;
    case HostCond::Lt: setl(al); break;
    case HostCond::Gt: setg(al); break;
    default: setle(al); break;
    }
    movzx(eax, al);
}

void BlockGen::jump_if(int cc, Label& to)
{
    if (cc == 0 || cc == 1) {
        if (cc == 0) jmp(to, T_NEAR);
        return;
    }
    switch (host_condition(cc)) {
    case HostCond::NonZero: jne(to, T_NEAR); break;
    case HostCond::Zero: je(to, T_NEAR); break;
    case HostCond::Sign: js(to, T_NEAR); break;
    case HostCond::NotSign: jns(to, T_NEAR); break;
    case HostCond::Hi: ja(to, T_NEAR); break;
    case HostCond::Ls: jbe(to, T_NEAR); break;
    case HostCond::Cc: jae(to, T_NEAR); break;
    case HostCond::Cs: jb(to, T_NEAR); break;
    case HostCond::Ne: jne(to, T_NEAR); break;
    case HostCond::Eq: je(to, T_NEAR); break;
    case HostCond::Vc: jno(to, T_NEAR); break;
    case HostCond::Vs: jo(to, T_NEAR); break;
    case HostCond::Pl: jns(to, T_NEAR); break;
    case HostCond::Mi: js(to, T_NEAR); break;
    case HostCond::Ge: jge(to, T_NEAR); break;
    case HostCond::Lt: jl(to, T_NEAR); break;
    case HostCond::Gt: jg(to, T_NEAR); break;
    default: jle(to, T_NEAR); break;
    }
}

}  // namespace translate

#endif
