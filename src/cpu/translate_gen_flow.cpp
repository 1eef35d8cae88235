// Branches, jumps, calls and returns, and the chaining of a block straight into the next.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include <cstddef>

#include "cpu/translate_block.h"
#include "cpu/translate_state.h"
#include "cpu/bus.h"

namespace translate {

using namespace Xbyak::util;

void BlockGen::go_on(uint32_t address, int count)
{
    save_registers(dirty_);
    if (address == start_ && count == n_) {
        again(count);
        return;
    }
    const Block& next = block_slot(address);
    Label back;
    mov(rax, reinterpret_cast<uint64_t>(&next));
    cmp(dword[rax + static_cast<int32_t>(offsetof(Block, address))], address);
    enter_if_it_fits(back);
    L(back);
    leave_done(address, n_ - count);
}

// Back to the start of this block, when it fits in the budget, past the check of its code
// and the reading of its registers: the code cannot have changed under it, since no write of a
// block reaches code that a translation covers, and the held registers are still the truth
// (written back, so that every exit on the way round finds them in memory too).
void BlockGen::again(int count)
{
    Label back;
    cmp(r12d, n_);
    jl(back, T_NEAR);
    jmp(*head_, T_NEAR);
    L(back);
    leave_done(start_, n_ - count);
}

// Into the block whose slot is at rax, unless the slot holds another address (the flags of
// the compare with it), no block, or one longer than what is left of the budget.
void BlockGen::enter_if_it_fits(Label& back)
{
    jne(back, T_NEAR);
    mov(edx, dword[rax + static_cast<int32_t>(offsetof(Block, count))]);
    test(edx, edx);
    jz(back, T_NEAR);
    cmp(edx, r12d);
    jg(back, T_NEAR);
    jmp(qword[rax + static_cast<int32_t>(offsetof(Block, chain))]);
}

void BlockGen::branch(const Insn& in, int count)
{
    Label taken;
    if (in.kind == Kind::Bcc && count < n_) {
        // A conditional branch within the block: the block goes on where it falls through,
        // and leaves where it is taken, with the rest of the block given back to the budget.
        Label fall;
        jump_if(in.cond ^ 1, fall);
        add(r12d, n_ - count);
        go_on(in.target, n_);
        L(fall);
        return;
    }
    if (in.kind == Kind::Bcc) {
        if (in.cond == 0) {
            go_on(in.target, count);
            return;
        }
        jump_if(in.cond, taken);
        go_on(in.next, count);
        L(taken);
        go_on(in.target, count);
        return;
    }
    // DBcc: a true condition ends the loop; otherwise the counter goes down.
    if (in.cond != 1) {
        Label count_down;
        jump_if(in.cond ^ 1, count_down);
        go_on(in.next, count);
        L(count_down);
    }
    get(eax, in.dst.reg);
    sub(ax, 1);
    put(in.dst.reg, eax);
    jnc(taken, T_NEAR);  // not -1 after the decrement: a borrow means it went from 0 to -1
    go_on(in.next, count);
    L(taken);
    go_on(in.target, count);
}

// Everything that can fail is looked at before anything changes: a target that is odd (the
// interpreter's address error), a stack that is not plain RAM.
void BlockGen::flow(const Insn& in, Label& exit, int count)
{
    const bool fixed = in.kind == Kind::Bsr || in.src.form == Form::AbsW || in.src.form == Form::AbsL ||
                       in.src.form == Form::PcDisp;
    if (in.kind == Kind::Rts) {
        get(esi, 15);
        and_(esi, kAddressMask);
        need_fast_read(esi, exit);
        load(ecx, in.src, 4, esi);  // Form::None is memory here: the long at A7
        test(cl, 1);
        jnz(exit, T_NEAR);
        add_reg(15, 4);
        go_on_dynamic(ecx, count);
        return;
    }
    if (!fixed) {
        address_of(in.src, 4, 0, ecx);
        test(cl, 1);
        jnz(exit, T_NEAR);
    }
    if (in.kind != Kind::Jmp) {
        get(edi, 15);
        sub(edi, 4);
        and_(edi, kAddressMask);
        need_fast_write(edi, 4, exit);
        mov(eax, in.next);
        store(in.dst, 4);  // Form::None is memory here: the long at edi
        add_reg(15, -4);
    }
    if (fixed) go_on(in.target, count);
    else go_on_dynamic(ecx, count);
}

void BlockGen::go_on_dynamic(const Reg32& target, int count)
{
    save_registers(dirty_);
    and_(target, kAddressMask);
    Label back;
    mov(edx, target);
    shr(edx, 1);
    and_(edx, (1u << kTableBits) - 1);
    imul(edx, edx, static_cast<int>(sizeof(Block)));
    mov(rax, reinterpret_cast<uint64_t>(&block_table[0]));
    add(rax, rdx);
    cmp(dword[rax + static_cast<int32_t>(offsetof(Block, address))], target);
    enter_if_it_fits(back);
    L(back);
    lea(rax, ptr[rbx + target.cvt64() + tstate::image_off()]);
    mov(qword[rbx + tstate::pc_off()], rax);
    done(n_ - count);
    epilogue();
}

}  // namespace translate

#endif
