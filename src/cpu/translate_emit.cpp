// Code generation with Xbyak. Every 68000 register and flag stays in memory, where the
// interpreter keeps it, so that an exit anywhere leaves the state as the interpreter leaves
// it; host registers only carry values within one instruction:
//   rbx  the state base (tstate::base())
//   eax  the destination operand and the result, ecx the source operand
//   esi  the source address, edi the destination address, edx and r8-r11 scratch
//   r12d what is left of the budget once the current block is done, r13d the instructions
//        done by the blocks before it
#include "cpu/translate_emit.h"

#if defined(__x86_64__)

#include <cstddef>
#include <cstring>
#include <vector>

#include <xbyak/xbyak.h>

#include "cpu/translate_block.h"
#include "cpu/translate_state.h"
#include "cpu/bus.h"

namespace translate {

void live_flags(const Insn* insns, int n, uint8_t* live_out)
{
    uint8_t live = kFlagsAll;  // the block's exit reads every flag
    for (int i = n - 1; i >= 0; --i) {
        const Insn& in = insns[i];
        live_out[i] = live;
        live = static_cast<uint8_t>((live & ~in.writes) | in.reads);
        // An instruction with an operand in memory may leave the block before it runs.
        if (may_leave_early(in)) live = kFlagsAll;
    }
}

namespace {

using namespace Xbyak;
using namespace Xbyak::util;

// (An)+ and -(An) step by the operand size, except that A7 stays even for bytes.
uint32_t step(int size, int r) { return size == 1 && r == 7 ? 2 : static_cast<uint32_t>(size); }

bool steps(Form f) { return f == Form::PostInc || f == Form::PreDec; }

int32_t step_delta(const Operand& o, int size)
{
    if (o.form == Form::PostInc) return static_cast<int32_t>(step(size, o.reg));
    if (o.form == Form::PreDec) return -static_cast<int32_t>(step(size, o.reg));
    return 0;
}

class BlockGen : public CodeGenerator {
public:
    BlockGen(uint8_t* where, std::size_t room) : CodeGenerator(room, where) {}

    void block(const Insn* insns, int n, uint32_t start, uint32_t end)
    {
        start_ = start;
        end_ = end;
        std::vector<uint8_t> live(static_cast<std::size_t>(n));
        live_flags(insns, n, live.data());
        std::vector<Label> exits(static_cast<std::size_t>(n));
        Label stale;
        push(rbx);
        push(r12);
        push(r13);
        mov(r12d, edi);
        xor_(r13d, r13d);
        mov(rbx, reinterpret_cast<uint64_t>(tstate::base()));
        chain_entry_ = getCurr();
        check_code(stale);
        sub(r12d, n);
        for (int i = 0; i < n; ++i) insn(insns[i], live[i], exits[i], i);
        const Insn& last = insns[n - 1];
        if (!ends_block(last.kind)) go_on(last.next, n);
        for (int i = 0; i < n; ++i) {
            L(exits[i]);
            leave(insns[i].address, i);
        }
        // Code changed under a block: nothing of it has run, and the blocks before it report
        // what they did, with pc at this one.
        L(stale);
        Label none_before;
        test(r13d, r13d);
        jz(none_before, T_NEAR);
        leave(start_, 0);
        L(none_before);
        mov(eax, -1);
        epilogue();
    }

    const uint8_t* chain_entry() const { return chain_entry_; }

private:
    uint32_t start_ = 0, end_ = 0;
    const uint8_t* chain_entry_ = nullptr;

    void epilogue()
    {
        pop(r13);
        pop(r12);
        pop(rbx);
        ret();
    }

    Address state(int32_t off) { return dword[rbx + off]; }
    Address dreg(int r) { return dword[rbx + tstate::reg_off(r)]; }
    Address areg(int r) { return dword[rbx + tstate::reg_off(8 + r)]; }
    Address reg_of(const Operand& o) { return o.form == Form::Dn ? dreg(o.reg) : areg(o.reg); }
    Address image(const Reg64& a, int size)
    {
        int32_t off = tstate::image_off();
        if (size == 1) return byte[rbx + a + off];
        if (size == 2) return word[rbx + a + off];
        return dword[rbx + a + off];
    }
    static Reg sized(const Reg32& r, int size)
    {
        if (size == 1) return r.cvt8();
        if (size == 2) return r.cvt16();
        return r;
    }

    // pc at `address`, and `count` instructions of this block done.
    void leave(uint32_t address, int count)
    {
        if (count) add(r13d, count);
        leave_done(address);
    }
    void leave_done(uint32_t address)
    {
        lea(rax, ptr[rbx + tstate::image_off() + static_cast<int32_t>(address)]);
        mov(qword[rbx + tstate::pc_off()], rax);
        mov(eax, r13d);
        epilogue();
    }

    // All `count` instructions done and the 68000 code goes on at `address`: straight into
    // the block there when there is one that fits in the budget, else back to the loop.
    void go_on(uint32_t address, int count)
    {
        add(r13d, count);
        const Block& next = block_slot(address);
        Label back;
        mov(rax, reinterpret_cast<uint64_t>(&next));
        cmp(dword[rax + static_cast<int32_t>(offsetof(Block, address))], address);
        enter_if_it_fits(back);
        L(back);
        leave_done(address);
    }

    // Into the block whose slot is at rax, unless the slot holds another address (the flags
    // of the compare with it), no block, or one longer than what is left of the budget.
    void enter_if_it_fits(Label& back)
    {
        jne(back, T_NEAR);
        mov(edx, dword[rax + static_cast<int32_t>(offsetof(Block, count))]);
        test(edx, edx);
        jz(back, T_NEAR);
        cmp(edx, r12d);
        jg(back, T_NEAR);
        jmp(qword[rax + static_cast<int32_t>(offsetof(Block, chain))]);
    }

    // The block runs only while the 68000 code it was made from is still there.
    void check_code(Label& stale)
    {
        uint32_t len = end_ - start_;
        int32_t img = tstate::image_off();
        auto compare = [&](uint32_t at, int bytes) {
            int32_t where = img + static_cast<int32_t>(at);
            if (bytes == 8) {
                uint64_t v;
                std::memcpy(&v, mem() + at, 8);
                mov(rax, v);
                cmp(qword[rbx + where], rax);
            } else if (bytes == 4) {
                uint32_t v;
                std::memcpy(&v, mem() + at, 4);
                mov(eax, v);
                cmp(dword[rbx + where], eax);
            } else {
                uint16_t v;
                std::memcpy(&v, mem() + at, 2);
                mov(eax, v);
                cmp(word[rbx + where], ax);
            }
            jne(stale, T_NEAR);
        };
        uint32_t at = start_;
        for (; at + 8 <= end_; at += 8) compare(at, 8);
        if (at == end_) return;
        if (len >= 8) {
            compare(end_ - 8, 8);
        } else {
            if (at + 4 <= end_) {
                compare(at, 4);
                at += 4;
            }
            if (at < end_) compare(at, 2);
        }
    }

    // The address of a memory operand into r, with `adjust` added to its register first (the
    // step of the source operand when both use the same address register).
    void address_of(const Operand& o, int size, int32_t adjust, const Reg32& r, int32_t index_adjust = 0)
    {
        switch (o.form) {
        case Form::Index:
            mov(r, areg(o.reg));
            add(r, adjust + static_cast<int32_t>(o.value));
            add_index(o, r, index_adjust);
            break;
        case Form::PcIndex:
            mov(r, o.value);
            add_index(o, r, index_adjust);
            break;
        case Form::Ind:
        case Form::PostInc:
            mov(r, areg(o.reg));
            if (adjust) add(r, adjust);
            break;
        case Form::PreDec:
            mov(r, areg(o.reg));
            add(r, adjust - static_cast<int32_t>(step(size, o.reg)));
            break;
        case Form::Disp:
            mov(r, areg(o.reg));
            add(r, adjust + static_cast<int32_t>(o.value));
            break;
        default: mov(r, o.value); break;
        }
    }

    void add_index(const Operand& o, const Reg32& r, int32_t index_adjust)
    {
        if (o.index_long) {
            add(r, dword[rbx + tstate::reg_off(o.index)]);
            if (index_adjust) add(r, index_adjust);
        } else {
            movsx(edx, word[rbx + tstate::reg_off(o.index)]);
            if (index_adjust) {
                add(edx, index_adjust);
                movsx(edx, dx);
            }
            add(r, edx);
        }
    }

    // Leaves for the interpreter unless a read at r is a plain image read.
    void need_fast_read(const Reg32& r, Label& exit)
    {
        mov(edx, r);
        shr(edx, kPageShift);
        mov(edx, dword[rbx + rdx * 4 + tstate::page_map_off()]);
        test(edx, kSlowRead);
        jnz(exit, T_NEAR);
    }

    // Leaves unless r is in plain RAM, or in RAM under translated code but on bytes no
    // translation covers, and outside the block's own code.
    void need_fast_write(const Reg32& r, int size, Label& exit)
    {
        Label plain;
        mov(edx, r);
        shr(edx, kPageShift);
        mov(edx, dword[rbx + rdx * 4 + tstate::page_map_off()]);
        test(edx, edx);
        jz(plain, T_NEAR);
        cmp(edx, kPageCode);
        jne(exit, T_NEAR);
        for (int at : {0, size - 1}) {
            if (at == 0) mov(edx, r);
            else lea(edx, ptr[r.cvt64() + at]);
            shr(edx, translate::kGranuleShift);
            cmp(byte[rbx + rdx + tstate::code_map_off()], 0);
            jne(exit, T_NEAR);
            if (size == 1) break;
        }
        L(plain);
        lea(edx, ptr[r.cvt64() - static_cast<int32_t>(start_ - static_cast<uint32_t>(size) + 1)]);
        cmp(edx, end_ - start_ + static_cast<uint32_t>(size) - 1);
        jb(exit, T_NEAR);
    }

    void load(const Reg32& to, const Operand& o, int size, const Reg32& addr)
    {
        switch (o.form) {
        case Form::Dn:
        case Form::An:
            if (size == 4) mov(to, reg_of(o));
            else if (size == 2) movzx(to, word[rbx + tstate::reg_off(o.form == Form::Dn ? o.reg : 8 + o.reg)]);
            else movzx(to, byte[rbx + tstate::reg_off(o.reg)]);
            break;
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

    // The low `size` bytes of eax into Dn. A byte or word goes in with a 32-bit store, as the
    // interpreter does it, so that the next 32-bit read of the register takes its value
    // straight from the store.
    void store_dreg(int r, int size)
    {
        if (size == 4) {
            mov(dreg(r), eax);
            return;
        }
        mov(edx, dreg(r));
        if (size == 2) mov(dx, ax);
        else mov(dl, al);
        mov(dreg(r), edx);
    }

    // The result in eax to the destination (edi for memory).
    void store(const Operand& o, int size)
    {
        if (o.form == Form::Dn) {
            store_dreg(o.reg, size);
        } else if (o.form == Form::An) {
            mov(areg(o.reg), eax);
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

    void step_register(const Operand& o, int size)
    {
        int32_t d = step_delta(o, size);
        if (d) add(areg(o.reg), d);
    }

    // N and Z from the result in eax, of `size` bytes.
    void set_nz(int size)
    {
        if (size == 4) movsxd(rdx, eax);
        else movsx(rdx, sized(eax, size));
        mov(qword[rbx + tstate::nz_off()], rdx);
    }
    void clear_cv() { mov(word[rbx + tstate::cvx_off()], 0); }
    // C from r8b and V from r9b; X = C as well when with_x.
    void store_cv(bool with_x)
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

    // The condition cc of the flags in memory, into al as 0 or 1.
    void condition(int cc)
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

    void branch(const Insn& in, int count)
    {
        Label taken;
        if (in.kind == Kind::Bcc) {
            if (in.cond == 0) {
                go_on(in.target, count);
                return;
            }
            condition(in.cond);
            test(eax, eax);
            jnz(taken, T_NEAR);
            go_on(in.next, count);
            L(taken);
            go_on(in.target, count);
            return;
        }
        // DBcc: a true condition ends the loop; otherwise the counter goes down.
        if (in.cond != 1) {
            condition(in.cond);
            test(eax, eax);
            Label count_down;
            jz(count_down, T_NEAR);
            go_on(in.next, count);
            L(count_down);
        }
        mov(eax, dreg(in.dst.reg));
        sub(ax, 1);
        mov(dreg(in.dst.reg), eax);
        jnc(taken, T_NEAR);  // not -1 after the decrement: a borrow means it went from 0 to -1
        go_on(in.next, count);
        L(taken);
        go_on(in.target, count);
    }

    // BSR, JSR, JMP and RTS. Everything that can fail is looked at before anything changes:
    // a target that is odd (the interpreter's address error), a stack that is not plain RAM.
    void flow(const Insn& in, Label& exit, int count)
    {
        const bool fixed = in.kind == Kind::Bsr || in.src.form == Form::AbsW || in.src.form == Form::AbsL ||
                           in.src.form == Form::PcDisp;
        if (in.kind == Kind::Rts) {
            mov(esi, areg(7));
            and_(esi, kAddressMask);
            need_fast_read(esi, exit);
            load(ecx, in.src, 4, esi);  // Form::None is memory here: the long at A7
            test(cl, 1);
            jnz(exit, T_NEAR);
            add(areg(7), 4);
            go_on_dynamic(ecx, count);
            return;
        }
        if (!fixed) {
            address_of(in.src, 4, 0, ecx);
            test(cl, 1);
            jnz(exit, T_NEAR);
        }
        if (in.kind != Kind::Jmp) {
            mov(edi, areg(7));
            sub(edi, 4);
            and_(edi, kAddressMask);
            need_fast_write(edi, 4, exit);
            mov(eax, in.next);
            store(in.dst, 4);  // Form::None is memory here: the long at edi
            sub(areg(7), 4);
        }
        if (fixed) go_on(in.target, count);
        else go_on_dynamic(ecx, count);
    }

    // As go_on, to an address known only when the code runs (ecx, 32 bits, even).
    void go_on_dynamic(const Reg32& target, int count)
    {
        add(r13d, count);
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
        mov(eax, r13d);
        epilogue();
    }

    void shift(const Insn& in, uint8_t live)
    {
        int size = in.size;
        int bits = size * 8;
        switch (in.kind) {
        case Kind::Lsr:
            shr(eax, in.count);
            setc(r8b);
            break;
        case Kind::Asr:
            if (size != 4) movsx(eax, sized(eax, size));
            sar(eax, in.count);
            setc(r8b);
            break;
        case Kind::Lsl:
            if (size == 4) {
                shl(eax, in.count);
                setc(r8b);
            } else {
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
            cmp(rdx, rax);
            setne(r9b);
            break;
        }
        if (in.kind != Kind::Asl) xor_(r9d, r9d);
        store(in.dst, size);
        if (live & kFlagsNZ) set_nz(size);
        if (live & (kFlagsCV | kFlagsX)) store_cv(true);
    }

    void insn(const Insn& in, uint8_t live, Label& exit, int index)
    {
        const int size = in.size;
        if (in.kind == Kind::Bcc || in.kind == Kind::DBcc) {
            branch(in, index + 1);
            return;
        }
        if (in.kind == Kind::Bsr || in.kind == Kind::Jsr || in.kind == Kind::Jmp || in.kind == Kind::Rts) {
            flow(in, exit, index + 1);
            return;
        }
        if (in.kind == Kind::Scc) {
            condition(in.cond);
            neg(eax);
            store_dreg(in.dst.reg, 1);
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
            bool same = stepped && in.src.reg == in.dst.reg;
            bool same_index = stepped && in.dst.index == 8 + in.src.reg &&
                              (in.dst.form == Form::Index || in.dst.form == Form::PcIndex);
            address_of(in.dst, size, same ? step_delta(in.src, size) : 0, edi,
                       same_index ? step_delta(in.src, size) : 0);
        }
        if (in.kind == Kind::Lea) {
            mov(areg(in.dst.reg), esi);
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
        if (in.src.form != Form::None) load(ecx, in.src, size, esi);
        step_register(in.src, size);
        step_register(in.dst, size);
        if (reads_destination(in.kind)) load(eax, in.dst, in.kind == Kind::CmpA || in.kind == Kind::AddA || in.kind == Kind::SubA ? 4 : size, edi);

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
        default: shift(in, live); return;
        }
    }
};

}  // namespace

std::size_t emit_block(const Insn* insns, int n, uint32_t start, uint32_t end, uint8_t* where, std::size_t room,
                       const void** chain)
{
    try {
        BlockGen gen(where, room);
        gen.block(insns, n, start, end);
        gen.ready();
        *chain = gen.chain_entry();
        return gen.getSize();
    } catch (const Xbyak::Error&) {
        return 0;
    }
}

}  // namespace translate

#endif
