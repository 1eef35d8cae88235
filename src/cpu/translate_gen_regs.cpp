// The 68000 registers as the generated code reaches them: each in the state in memory.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include "cpu/translate_state.h"

namespace translate {

using namespace Xbyak::util;

BlockGen::Address BlockGen::reg_mem(int n, int size)
{
    int32_t off = tstate::reg_off(n);
    if (size == 1) return byte[rbx + off];
    if (size == 2) return word[rbx + off];
    return dword[rbx + off];
}

void BlockGen::get(const Reg32& to, int n) { mov(to, reg_mem(n)); }

void BlockGen::get_sized(const Reg32& to, int n, int size)
{
    if (size == 4) mov(to, reg_mem(n));
    else movzx(to, reg_mem(n, size));
}

void BlockGen::put(int n, const Reg32& from) { mov(reg_mem(n), from); }

// A byte or word goes in with a 32-bit store, as the interpreter does it, so that the next
// 32-bit read of the register takes its value straight from the store.
void BlockGen::put_sized(int n, const Reg32& from, int size)
{
    if (size == 4) {
        mov(reg_mem(n), from);
        return;
    }
    mov(edx, reg_mem(n));
    if (size == 2) mov(dx, from.cvt16());
    else mov(dl, from.cvt8());
    mov(reg_mem(n), edx);
}

void BlockGen::add_reg(int n, int32_t delta)
{
    if (delta) add(reg_mem(n), delta);
}

}  // namespace translate

#endif
