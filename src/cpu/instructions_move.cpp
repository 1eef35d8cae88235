// MOVE, MOVEA, MOVEQ.
//
// MOVE evaluates its source completely (extension words, post-increment, pre-decrement)
// before it reads the destination's extension words, which follow the source's in the
// instruction stream. The general rows are instantiated for every pair of operand forms; the
// rows with a data register on either side are the common cases and have their own handlers.
#include "cpu/alu.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

constexpr int src_reg(uint16_t op) { return op & 7; }
constexpr int dst_reg(uint16_t op) { return (op >> 9) & 7; }

// MOVE <ea>,<ea>: N and Z from the value moved, V and C cleared, X unchanged.
template <class S> struct Move {
    template <int FS, int FD> static void run()
    {
        uint32_t v = ea_read<S, FS>(src_reg(cpu.code));
        ea_write<S, FD>(dst_reg(cpu.code), v);
        alu_logic<S>(v);
    }
};

// MOVE Dn,<ea>
template <class S> struct MoveFromDn {
    template <int FD> static void run()
    {
        uint32_t v = clip<S>(cpu.dreg(src_reg(cpu.code)));
        ea_write<S, FD>(dst_reg(cpu.code), v);
        alu_logic<S>(v);
    }
};

// MOVE <ea>,Dn
template <class S> struct MoveToDn {
    template <int FS> static void run()
    {
        uint32_t v = ea_read<S, FS>(src_reg(cpu.code));
        set_dreg<S>(dst_reg(cpu.code), v);
        alu_logic<S>(v);
    }
};

// MOVE Dm,Dn
template <class S> void move_reg()
{
    uint32_t v = clip<S>(cpu.dreg(src_reg(cpu.code)));
    set_dreg<S>(dst_reg(cpu.code), v);
    alu_logic<S>(v);
}

// MOVEA <ea>,An: the whole address register, a word sign-extended; no flags.
template <class S> struct MoveA {
    template <int FS> static void run() { cpu.set_areg(dst_reg(cpu.code), static_cast<uint32_t>(S::sext(ea_read<S, FS>(src_reg(cpu.code))))); }
};

}  // namespace

const Op move_b = on_move(forms2<Move<Byte>, kReadForms<Byte>, kPutForms<Byte>>);
const Op move_w = on_move(forms2<Move<Word>, kReadForms<Word>, kPutForms<Word>>);
const Op move_l = on_move(forms2<Move<Long>, kReadForms<Long>, kPutForms<Long>>);
const Op move_b_from_dn = on_move_dest(forms<MoveFromDn<Byte>, kPutForms<Byte>>);
const Op move_w_from_dn = on_move_dest(forms<MoveFromDn<Word>, kPutForms<Word>>);
const Op move_l_from_dn = on_move_dest(forms<MoveFromDn<Long>, kPutForms<Long>>);
const Op move_b_to_dn = on_ea(forms<MoveToDn<Byte>, kReadForms<Byte>>);
const Op move_w_to_dn = on_ea(forms<MoveToDn<Word>, kReadForms<Word>>);
const Op move_l_to_dn = on_ea(forms<MoveToDn<Long>, kReadForms<Long>>);
const Op movea_w = on_ea(forms<MoveA<Word>, kAnyForm>);
const Op movea_l = on_ea(forms<MoveA<Long>, kAnyForm>);

void move_b_reg() { move_reg<Byte>(); }
void move_w_reg() { move_reg<Word>(); }
void move_l_reg() { move_reg<Long>(); }

void movea_l_an() { cpu.reg[8 + dst_reg(cpu.code)] = cpu.reg[8 + src_reg(cpu.code)]; }

// MOVEQ #d8,Dn: the data sign-extended into the whole register.
void moveq()
{
    int32_t v = static_cast<int8_t>(cpu.code & 0xFF);
    cpu.reg[dst_reg(cpu.code)] = v;
    alu_logic<Long>(static_cast<uint32_t>(v));
}
