// The code generator of one block, on Xbyak. Its work is in one file per job:
//   translate_gen_block.cpp   the block's frame: its entry, its instructions, its exits
//   translate_gen_regs.cpp    the 68000 registers: where they live while the block runs
//   translate_gen_memory.cpp  operand addresses, the checks of the page map, loads and stores
//   translate_gen_flags.cpp   the condition codes: setting them, testing a condition
//   translate_gen_flow.cpp    branches, jumps, calls, returns and the chaining of blocks
//   translate_gen_alu.cpp     the instructions that compute
//   translate_gen_shift.cpp   the shifts by a register count and the rotates
//   translate_gen_bits.cpp    the bit instructions and TAS
//   translate_gen_multiple.cpp  MOVEM, PEA, LINK and UNLK: several registers or the stack
// Every 68000 register and flag is in the state in memory whenever the block returns to the
// loop, where the interpreter keeps them, so that an exit anywhere leaves the state as the
// interpreter leaves it. Host registers:
//   rbx  the state base (tstate::base())
//   r14  the result N and Z are read from, r15d C, V and X (see translate_gen_flags.cpp): held
//        from the entry from the loop to the return to it, across the blocks chained between
//   ebp, r13d, r10d, r11d  the 68000 registers the block uses most (see translate_gen_regs.cpp)
//   eax  the destination operand and the result, ecx the source operand
//   esi  the source address, edi the destination address, edx, r8 and r9 scratch
//   r12d what is left of the budget once the current block is done; the budget the loop gave
//        is at [rsp]
// An instruction's code works out every address and makes every check before it changes
// anything, so that an instruction left to the interpreter is left with nothing of it done.
#pragma once

#if defined(__x86_64__)

#include <array>
#include <cstdint>

#include <xbyak/xbyak.h>

#include "cpu/translate_decode.h"

namespace translate {

class BlockGen : public Xbyak::CodeGenerator {
public:
    // How many 68000 registers a block holds in host registers.
    static constexpr int kHeld = 4;
    using Reg = Xbyak::Reg;
    using Reg32 = Xbyak::Reg32;
    using Label = Xbyak::Label;
    using Address = Xbyak::Address;

    BlockGen(uint8_t* where, std::size_t room) : CodeGenerator(room, where) {}

    // The whole block of `n` instructions from `start`.
    void block(const Insn* insns, int n, uint32_t start);

    // Where blocks that go on to this one jump in (past the frame's set-up).
    const uint8_t* chain_entry() const { return chain_entry_; }

private:
    uint32_t start_ = 0;
    int n_ = 0;  // the block's instructions
    const Insn* prev_ = nullptr;  // the instruction before the one being made, or null
    Label* head_ = nullptr;  // the start of its instructions, past its entry
    Label* epilogue_ = nullptr;  // the one way out: the flags saved, the frame undone
    const uint8_t* chain_entry_ = nullptr;

    // translate_gen_block.cpp
    // To the block's epilogue, with eax what the blocks did and pc set.
    void epilogue();
    // pc at `address`, and `count` instructions of this block done.
    // The held registers in `changed` are written back first.
    void leave(uint32_t address, int count, uint16_t changed);
    // pc at `address` with `undone` instructions of this block not done.
    void leave_done(uint32_t address, int undone);
    // The instructions done into eax, `undone` of this block not done.
    void done(int undone);
    // One instruction: `live` are the flags it must leave, `exit` where it leaves for the
    // interpreter, `index` its place in the block.
    void insn(const Insn& in, uint8_t live, Label& exit, int index);

    // translate_gen_regs.cpp: register n is D0-D7 for 0-7 and A0-A7 for 8-15.
    // The whole of register n into `to`.
    void get(const Reg32& to, int n);
    // The low `size` bytes of register n into `to`, zero-extended.
    void get_sized(const Reg32& to, int n, int size);
    // `from` (32 bits) into register n.
    void put(int n, const Reg32& from);
    // The low `size` bytes of `from` into register n, its other bytes kept (edx is scratch;
    // `from` must not be edx).
    void put_sized(int n, const Reg32& from, int size);
    // `delta` added to register n.
    void add_reg(int n, int32_t delta);
    // The state's copy of register n, which is not held.
    Address reg_mem(int n, int size = 4);
    // Which registers the block holds, chosen from how often its instructions name them.
    void choose_registers(const Insn* insns, int n);
    // The host register that holds register n, or null.
    const Reg32* holder(int n) const;
    void load_registers();
    // The held registers of `which` back to the state.
    void save_registers(uint16_t which);
    void changed(int n);
    std::array<int8_t, 16> holder_{};
    uint16_t held_ = 0;       // the registers held
    uint16_t dirty_ = 0;      // the held registers the code so far may have changed

    // translate_gen_memory.cpp
    Address state(int32_t off);
    Address image(const Xbyak::Reg64& a, int size);
    static Reg sized(const Reg32& r, int size);
    // The address of a memory operand into r, with `adjust` added to its register first (the
    // step of the source operand when both use the same address register), and `index_adjust`
    // to its index register.
    void address_of(const Operand& o, int size, int32_t adjust, const Reg32& r, int32_t index_adjust = 0);
    void add_index(const Operand& o, const Reg32& r, int32_t index_adjust);
    // Leaves for the interpreter unless a read at r is a plain image read.
    void need_fast_read(const Reg32& r, Label& exit);
    // Leaves unless r is in plain RAM, or in RAM under translated code but on bytes no
    // translation covers (the block's own code is covered too).
    void need_fast_write(const Reg32& r, int size, Label& exit);
    // The operand into `to`, zero-extended (memory at `addr`, which is checked).
    void load(const Reg32& to, const Operand& o, int size, const Reg32& addr);
    // The result in eax to the destination (edi for memory, which is checked).
    void store(const Operand& o, int size);
    // An (An)+ or -(An) operand's register stepped by the operand's size.
    void step_register(const Operand& o, int size);

    // translate_gen_flags.cpp
    // N and Z from the result in eax, of `size` bytes.
    void set_nz(int size);
    // N from the result in eax; Z cleared when the result is not zero and kept when it is
    // (ADDX, SUBX, NEGX).
    void set_nz_sticky(int size);
    void clear_cv();
    // C from r8b and V from r9b; X = C as well when with_x.
    void store_cv(bool with_x);
    // X into `to` as 0 or 1.
    void x_into(const Reg32& to);
    // The condition cc of the flags, into eax as 0 or 1 (edx is scratch).
    void condition(int cc);
    // To `to` when the condition cc holds (eax and edx are scratch).
    void jump_if(int cc, Label& to);
    // The held flags from the state, and back to it.
    void load_flags();
    void save_flags();
    // The host's condition that holds when a 68000 condition does: after test_condition, one
    // of the first four; straight from the host's flags of the instruction before, the one
    // numbered kFromHost + the 68000 condition.
    static constexpr int kFromHost = 16;
    enum class HostCond { NonZero, Zero, Sign, NotSign, Hi = kFromHost + 2, Ls, Cc, Cs, Ne, Eq, Vc, Vs, Pl, Mi, Ge, Lt, Gt, Le };
    // Whether the host's flags after `in` are its 68000 flags, for the instruction after it
    // to test (set_nz, clear_cv and store_cv leave the host's flags alone).
    static bool host_flags_hold(const Insn& in);
    HostCond test_condition(int cc);
    HostCond host_condition(int cc);
    // Z set when r8b is 1 and cleared when it is 0; N kept (the bit instructions).
    void store_z();

    // translate_gen_flow.cpp
    void branch(const Insn& in, int count);
    // BSR, JSR, JMP and RTS.
    void flow(const Insn& in, Label& exit, int count);
    // All `count` instructions done and the 68000 code goes on at `address`: straight into
    // the block there when there is one that fits in the budget, else back to the loop.
    void go_on(uint32_t address, int count);
    // As go_on, to an address known only when the code runs (32 bits, even).
    void go_on_dynamic(const Reg32& target, int count);
    void enter_if_it_fits(Label& back);
    void again(int count);

    // translate_gen_alu.cpp
    void compute(const Insn& in, uint8_t live, Label& exit);
    void shift(const Insn& in, uint8_t live);
    // ADDX, SUBX, NEGX with the operands in eax and ecx.
    void extended(const Insn& in, uint8_t live);
    // DIVU, DIVS with the dividend in eax and a divisor word in ecx that is not zero.
    void divide_word(const Insn& in, uint8_t live);

    // translate_gen_shift.cpp: the operand in eax, a register count in ecx.
    void shift_by_register(const Insn& in, uint8_t live);
    void rotate(const Insn& in, uint8_t live);

    // translate_gen_bits.cpp: the operand in eax, the bit number in ecx.
    void bit_op(const Insn& in, uint8_t live);
    void tas(const Insn& in, uint8_t live);

    // translate_gen_multiple.cpp
    // MOVEM, PEA, LINK and UNLK, whole.
    void multiple(const Insn& in, Label& exit);
    void movem(const Insn& in, Label& exit);
    // Leaves unless the bytes from edi to esi (masked, not past the top of the space) may be
    // written as plain RAM: both pages, every granule of the map of code (the block's own
    // among them).
    void need_fast_range_write(Label& exit);
};

// (An)+ and -(An) step by the operand size, except that A7 stays even for bytes.
inline uint32_t step(int size, int r) { return size == 1 && r == 7 ? 2 : static_cast<uint32_t>(size); }

inline bool steps(Form f) { return f == Form::PostInc || f == Form::PreDec; }

inline int32_t step_delta(const Operand& o, int size)
{
    if (o.form == Form::PostInc) return static_cast<int32_t>(step(size, o.reg));
    if (o.form == Form::PreDec) return -static_cast<int32_t>(step(size, o.reg));
    return 0;
}

}  // namespace translate

#endif
