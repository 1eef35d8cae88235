// The frame of a block: its entry, the instructions one after another, and its exits.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include <vector>

#include "cpu/translate_emit.h"
#include "cpu/translate_state.h"
#include "cpu/bus.h"

namespace translate {

using namespace Xbyak::util;

void BlockGen::block(const Insn* insns, int n, uint32_t start)
{
    start_ = start;
    n_ = n;
    choose_registers(insns, n);
    std::vector<uint8_t> live(static_cast<std::size_t>(n));
    live_flags(insns, n, live.data());
    std::vector<Label> exits(static_cast<std::size_t>(n));
    std::vector<uint16_t> changed_by(static_cast<std::size_t>(n));
    push(rbx);
    push(rbp);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    push(rdi);  // the budget the loop gave, at [rsp] for every block chained from here on
    mov(r12d, edi);
    mov(rbx, reinterpret_cast<uint64_t>(tstate::base()));
    load_flags();
    chain_entry_ = getCurr();
    load_registers();
    Label head, epilogue_label;
    head_ = &head;
    epilogue_ = &epilogue_label;
    L(head);
    sub(r12d, n);
    for (int i = 0; i < n; ++i) {
        // The host's flags of the instruction before are there to test only when nothing
        // comes between: an operand in memory has its address worked out and checked first.
        const bool operands_first = in_memory(insns[i].src.form) || in_memory(insns[i].dst.form);
        prev_ = i && !operands_first ? &insns[i - 1] : nullptr;
        insn(insns[i], live[i], exits[i], i);
        // What an instruction may have changed before it leaves early, and more.
        changed_by[static_cast<std::size_t>(i)] = dirty_;
    }
    const Insn& last = insns[n - 1];
    if (!ends_block(last.kind)) go_on(last.next, n);
    // The exits of the instructions that can leave early (no code jumps to the others).
    for (int i = 0; i < n; ++i) {
        if (exits[static_cast<std::size_t>(i)].getId() == 0) continue;
        L(exits[static_cast<std::size_t>(i)]);
        leave(insns[i].address, i, changed_by[static_cast<std::size_t>(i)]);
    }
    // Every way out of the block ends here.
    L(epilogue_label);
    save_flags();
    pop(rdx);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbp);
    pop(rbx);
    ret();
}

void BlockGen::epilogue() { jmp(*epilogue_, T_NEAR); }

void BlockGen::leave(uint32_t address, int count, uint16_t changed)
{
    save_registers(changed);
    leave_done(address, n_ - count);
}

void BlockGen::leave_done(uint32_t address, int undone)
{
    lea(rax, ptr[rbx + tstate::image_off() + static_cast<int32_t>(address)]);
    mov(qword[rbx + tstate::pc_off()], rax);
    done(undone);
    epilogue();
}

// What the budget the loop gave less what is left of it is what the blocks did, but for the
// `undone` instructions of this one that the budget already counts.
void BlockGen::done(int undone)
{
    mov(eax, dword[rsp]);
    sub(eax, r12d);
    if (undone) sub(eax, undone);
}

void BlockGen::insn(const Insn& in, uint8_t live, Label& exit, int index)
{
    if (in.kind == Kind::Bcc || in.kind == Kind::DBcc) {
        branch(in, index + 1);
        return;
    }
    if (in.kind == Kind::Bsr || in.kind == Kind::Jsr || in.kind == Kind::Jmp || in.kind == Kind::Rts) {
        flow(in, exit, index + 1);
        return;
    }
    compute(in, live, exit);
}

}  // namespace translate

#endif
