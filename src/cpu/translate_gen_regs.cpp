// The 68000 registers as the generated code reaches them. The ones a block uses most are held
// in host registers from just after the check of its code to wherever it leaves: read from the
// state there, and written back, those the block may have changed, before every exit and every
// jump into another block, so that the state in memory is the interpreter's wherever anything
// else reads it. The others are reached in the state in memory.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

#include <algorithm>
#include <array>

#include "cpu/translate_state.h"

namespace translate {

using namespace Xbyak::util;

namespace {

// The host registers that hold 68000 registers, in the order they are given out.
const std::array<BlockGen::Reg32, BlockGen::kHeld>& holders()
{
    static const std::array<BlockGen::Reg32, BlockGen::kHeld> regs{ebp, r13d, r10d, r11d};
    return regs;
}

// How often each register is named by the instructions: as an operand, as the base or the
// index of an address, and A7 as the stack of calls and returns.
void count_uses(const Insn* insns, int n, std::array<int, 16>& uses)
{
    auto operand = [&](const Operand& o) {
        switch (o.form) {
        case Form::Dn: ++uses[o.reg]; break;
        case Form::An:
        case Form::Ind:
        case Form::PostInc:
        case Form::PreDec:
        case Form::Disp: ++uses[8 + o.reg]; break;
        case Form::Index:
            ++uses[8 + o.reg];
            ++uses[o.index & 15];
            break;
        case Form::PcIndex: ++uses[o.index & 15]; break;
        default: break;
        }
    };
    for (int i = 0; i < n; ++i) {
        operand(insns[i].src);
        operand(insns[i].dst);
        Kind k = insns[i].kind;
        if (k == Kind::Bsr || k == Kind::Jsr || k == Kind::Rts) uses[15] += 2;
    }
}

}  // namespace

void BlockGen::choose_registers(const Insn* insns, int n)
{
    std::array<int, 16> uses{};
    count_uses(insns, n, uses);
    holder_.fill(-1);
    held_ = 0;
    dirty_ = 0;
    std::array<int, 16> order{};
    for (int r = 0; r < 16; ++r) order[static_cast<std::size_t>(r)] = r;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return uses[static_cast<std::size_t>(a)] > uses[static_cast<std::size_t>(b)];
    });
    int given = 0;
    for (int r : order) {
        // One use gains nothing over the load and the store around it.
        if (given == kHeld || uses[static_cast<std::size_t>(r)] < 2) break;
        holder_[static_cast<std::size_t>(r)] = static_cast<int8_t>(given++);
        held_ = static_cast<uint16_t>(held_ | 1u << r);
    }
}

const BlockGen::Reg32* BlockGen::holder(int n) const
{
    int h = holder_[static_cast<std::size_t>(n)];
    return h < 0 ? nullptr : &holders()[static_cast<std::size_t>(h)];
}

void BlockGen::load_registers()
{
    for (int n = 0; n < 16; ++n)
        if (const Reg32* h = holder(n)) mov(*h, dword[rbx + tstate::reg_off(n)]);
}

void BlockGen::save_registers(uint16_t which)
{
    for (int n = 0; n < 16; ++n)
        if (which & (1u << n))
            if (const Reg32* h = holder(n)) mov(dword[rbx + tstate::reg_off(n)], *h);
}

void BlockGen::changed(int n) { dirty_ = static_cast<uint16_t>(dirty_ | (held_ & (1u << n))); }

// Only the functions here reach a register's copy in the state, and only for registers the
// block does not hold: a held one has no up-to-date copy there while the block runs.
BlockGen::Address BlockGen::reg_mem(int n, int size)
{
    int32_t off = tstate::reg_off(n);
    if (size == 1) return byte[rbx + off];
    if (size == 2) return word[rbx + off];
    return dword[rbx + off];
}

void BlockGen::get(const Reg32& to, int n)
{
    if (const Reg32* h = holder(n)) mov(to, *h);
    else mov(to, reg_mem(n));
}

void BlockGen::get_sized(const Reg32& to, int n, int size)
{
    if (size == 4) get(to, n);
    else if (const Reg32* h = holder(n)) movzx(to, sized(*h, size));
    else movzx(to, reg_mem(n, size));
}

void BlockGen::put(int n, const Reg32& from)
{
    changed(n);
    if (const Reg32* h = holder(n)) mov(*h, from);
    else mov(reg_mem(n), from);
}

// A byte or word goes in with a 32-bit store, as the interpreter does it, so that the next
// 32-bit read of the register takes its value straight from the store.
void BlockGen::put_sized(int n, const Reg32& from, int size)
{
    if (size == 4) {
        put(n, from);
        return;
    }
    changed(n);
    if (const Reg32* h = holder(n)) {
        mov(sized(*h, size), sized(from, size));
        return;
    }
    mov(edx, reg_mem(n));
    if (size == 2) mov(dx, from.cvt16());
    else mov(dl, from.cvt8());
    mov(reg_mem(n), edx);
}

void BlockGen::add_reg(int n, int32_t delta)
{
    if (!delta) return;
    changed(n);
    if (const Reg32* h = holder(n)) add(*h, delta);
    else add(reg_mem(n), delta);
}

}  // namespace translate

#endif
