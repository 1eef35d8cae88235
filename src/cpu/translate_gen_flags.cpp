// The condition codes as the interpreter keeps them: the result that N and Z are read from
// (sign-extended to 64 bits: N its sign, Z its low 32 bits being zero), and C, V and X as the
// bytes 0, 1 and 2 of one word.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include "cpu/translate_state.h"

namespace translate {

using namespace Xbyak::util;

void BlockGen::set_nz(int size)
{
    if (size == 4) movsxd(rdx, eax);
    else movsx(rdx, sized(eax, size));
    mov(qword[rbx + tstate::nz_off()], rdx);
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
    cmp(dword[rbx + tstate::nz_off()], 0);
    setne(dl);
    L(done);
    mov(qword[rbx + tstate::nz_off()], rdx);
}

void BlockGen::clear_cv() { mov(word[rbx + tstate::cvx_off()], 0); }

void BlockGen::store_cv(bool with_x)
{
    movzx(edx, r9b);
    shl(edx, 8);
    movzx(r10d, r8b);
    or_(edx, r10d);
    if (with_x) {
        shl(r10d, 16);
        or_(edx, r10d);
        mov(state(tstate::cvx_off()), edx);
    } else {
        mov(word[rbx + tstate::cvx_off()], dx);
    }
}

void BlockGen::store_z()
{
    // N is the sign of the result word; the low word 0 or 1 gives Z.
    mov(rdx, qword[rbx + tstate::nz_off()]);
    shr(rdx, 63);
    shl(rdx, 63);
    movzx(r10d, r8b);
    xor_(r10d, 1);
    or_(rdx, r10);
    mov(qword[rbx + tstate::nz_off()], rdx);
}

void BlockGen::x_into(const Reg32& to) { movzx(to, byte[rbx + tstate::cvx_off() + 2]); }

void BlockGen::condition(int cc)
{
    if (cc == 0 || cc == 1) {
        mov(eax, cc == 0 ? 1 : 0);
        return;
    }
    mov(rdx, qword[rbx + tstate::nz_off()]);
    test(rdx, rdx);
    sets(r8b);  // N
    test(edx, edx);
    setz(r9b);  // Z
    // C and V in one load of the size of the store that set them, which the host then
    // forwards to the load at once (a byte load of V from within that store waits for it).
    movzx(eax, word[rbx + tstate::cvx_off()]);
    test(al, al);
    setne(r10b);  // C
    test(ah, ah);
    setne(r11b);  // V
    auto n_xor_v = [&] {
        mov(al, r8b);
        xor_(al, r11b);
    };
    switch (cc >> 1) {
    case 1:  // HI, LS
        mov(al, r10b);
        or_(al, r9b);
        break;
    case 2: mov(al, r10b); break;   // CC, CS
    case 3: mov(al, r9b); break;    // NE, EQ
    case 4: mov(al, r11b); break;   // VC, VS
    case 5: mov(al, r8b); break;    // PL, MI
    case 6: n_xor_v(); break;       // GE, LT
    default:                        // GT, LE
        n_xor_v();
        or_(al, r9b);
        break;
    }
    // The even conditions are the negations of the odd ones.
    if (!(cc & 1)) xor_(al, 1);
    movzx(eax, al);
}

}  // namespace translate

#endif
