// The instructions the translator handles, decoded into a form the code generator works from.
// Everything else decodes as not handled, and is left to the interpreter.
#pragma once

#include <cstdint>

namespace translate {

enum class Kind : uint8_t {
    Move,    // dst = src; N Z, V C cleared
    MoveA,   // An = src, a word sign-extended; no flags
    Add,     // dst = dst + src; all flags, X = C
    Sub,     // dst = dst - src; all flags, X = C
    Cmp,     // dst - src; N Z V C
    And,
    Or,
    Eor,     // dst = dst op src; N Z, V C cleared
    AddA,    // An = An + src, a word sign-extended; no flags
    SubA,
    CmpA,    // An - src (sign-extended) in 32 bits; N Z V C
    Tst,     // N Z of src, V C cleared
    Clr,     // dst = 0; Z set, N V C cleared
    Neg,     // dst = 0 - dst; all flags, X = C
    Not,     // dst = ~dst; N Z, V C cleared
    Lea,     // An = the address of src
    ExtW,    // Dn.w = Dn.b sign-extended; N Z, V C cleared
    ExtL,    // Dn.l = Dn.w sign-extended
    Swap,    // the halves of Dn exchanged
    Lsl,
    Lsr,
    Asl,
    Asr,     // dst shifted by an immediate count 1-8, or by src (Dn) modulo 64; C = X = the last
             // bit out, a count of 0 clears C and leaves X
    Rol,
    Ror,     // dst rotated by an immediate count or by src (Dn) modulo 64; C = the last bit out
    Roxl,
    Roxr,    // dst and X rotated together; C = X = the last bit out
    AddX,
    SubX,    // dst = dst op src op X (Dy,Dx or -(Ay),-(Ax)); all flags, X = C, Z cleared only
             // by a non-zero result
    NegX,    // dst = 0 - dst - X; as SUBX
    Tas,     // N Z of the byte dst, V C cleared, its bit 7 set
    Btst,    // Z = the bit src of dst (modulo 32 in Dn, modulo 8 in a byte of memory)
    Bchg,
    Bclr,
    Bset,    // as BTST, then the bit changed, cleared or set
    Mulu,
    Muls,    // Dn.l = Dn.w * src.w; N Z, V C cleared
    Divu,
    Divs,    // Dn.l = remainder:quotient of Dn.l / src.w; a quotient beyond 16 bits leaves Dn,
             // sets N and V, clears Z and C; a zero divisor is left to the interpreter
    Exg,     // src and dst (whole registers) exchanged
    Pea,     // the address of src pushed
    MovemSave,  // the registers of `list` to memory at dst
    MovemLoad,  // the registers of `list` from memory at src, a word sign-extended
    Link,    // An (dst) pushed, An = A7, A7 += src
    Unlk,    // A7 = An (dst), An popped
    Scc,     // Dn.b = condition ? 0xFF : 0
    Bcc,     // to target when the condition holds (BRA: always); ends the block, but where a
             // conditional one falls through the block may go on
    DBcc,    // ends the block: unless the condition holds, Dn.w - 1, to target unless it is -1
    Bsr,     // ends the block: the return address pushed, to target
    Jsr,     // ends the block: the return address pushed, to the address of src
    Jmp,     // ends the block: to the address of src
    Rts,     // ends the block: to the address popped (the last kind)
};
constexpr int kKindCount = static_cast<int>(Kind::Rts) + 1;

// Operand forms, as the effective-address modes of the 68000 (only those translated).
enum class Form : uint8_t { None, Dn, An, Ind, PostInc, PreDec, Disp, Index, AbsW, AbsL, PcDisp, PcIndex, Imm };

struct Operand {
    Form form = Form::None;
    uint8_t reg = 0;      // register number 0-7
    uint32_t value = 0;   // displacement, absolute address, PC-relative address or immediate
    uint8_t index = 0;    // the index register of the indexed forms, 0-15 (D0-D7, A0-A7)
    bool index_long = false;  // the whole index register, rather than its low word sign-extended
};

// Flag groups, for the liveness of the flags within a block.
enum FlagSet : uint8_t { kFlagsNZ = 1, kFlagsCV = 2, kFlagsX = 4, kFlagsAll = 7 };

struct Insn {
    Kind kind{};
    uint8_t size = 4;     // operand size in bytes
    uint8_t cond = 0;     // condition of Bcc, DBcc and Scc
    uint8_t count = 0;    // shift count
    uint16_t list = 0;    // MOVEM's register list: bit n for register n (D0-D7, A0-A7)
    Operand src, dst;
    uint32_t address = 0; // of the opcode word
    uint32_t next = 0;    // of the instruction after it
    uint32_t target = 0;  // branch target
    uint8_t writes = 0;   // flags it sets (FlagSet)
    uint8_t reads = 0;    // flags it reads
};

// Decodes the instruction at `address` from the image; false when it is not one the
// translator handles (or not one at all). Never reads past `limit`, the end of the page.
bool decode(uint32_t address, uint32_t limit, Insn& out);

// Whether the operand is in memory (and so read or written through the page map).
inline bool in_memory(Form f) { return f >= Form::Ind && f <= Form::PcIndex; }

// Whether the instruction reads its destination before writing it.
inline bool reads_destination(Kind k)
{
    return k == Kind::Add || k == Kind::Sub || k == Kind::Cmp || k == Kind::And || k == Kind::Or ||
           k == Kind::Eor || k == Kind::Lsl || k == Kind::Lsr || k == Kind::Asl || k == Kind::Asr ||
           k == Kind::ExtW || k == Kind::ExtL || k == Kind::Swap || k == Kind::CmpA || k == Kind::AddA ||
           k == Kind::SubA || k == Kind::DBcc || k == Kind::Tst || k == Kind::Neg || k == Kind::Not ||
           (k >= Kind::Rol && k <= Kind::Exg);
}

// Whether the destination is written (CMP, CMPA, TST and BTST only look).
inline bool writes_destination(Kind k)
{
    return k != Kind::Cmp && k != Kind::CmpA && k != Kind::Tst && k != Kind::Btst;
}

// Whether the instruction ends its block.
inline bool ends_block(Kind k)
{
    return k == Kind::Bcc || k == Kind::DBcc || k == Kind::Bsr || k == Kind::Jsr || k == Kind::Jmp || k == Kind::Rts;
}

// Whether the translated instruction may leave its work to the interpreter: an operand in
// memory (a page that is not plain RAM or ROM, a store into the block), a stack access, a
// jump whose target may be odd, or a division by zero.
inline bool may_leave_early(const Insn& in)
{
    return in_memory(in.src.form) || in_memory(in.dst.form) || in.kind == Kind::Bsr || in.kind == Kind::Jsr ||
           in.kind == Kind::Jmp || in.kind == Kind::Rts || in.kind == Kind::Pea || in.kind == Kind::MovemSave ||
           in.kind == Kind::MovemLoad || in.kind == Kind::Link || in.kind == Kind::Unlk || in.kind == Kind::Divu ||
           in.kind == Kind::Divs;
}

}  // namespace translate
