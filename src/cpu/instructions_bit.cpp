// BTST, BCHG, BCLR, BSET (bit number in a data register or in an immediate word) and TAS.
#include <type_traits>

#include "cpu/alu.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

// What each instruction does to the tested bit; Z reports its state before.
struct Test {
    static uint32_t apply(uint32_t v, uint32_t) { return v; }
};
struct Change {
    static uint32_t apply(uint32_t v, uint32_t bit) { return v ^ bit; }
};
struct Clear {
    static uint32_t apply(uint32_t v, uint32_t bit) { return v & ~bit; }
};
struct Set {
    static uint32_t apply(uint32_t v, uint32_t bit) { return v | bit; }
};

// The bit number: from the data register in bits 11-9, or from the low byte of the word
// that follows the opcode (read before the destination's extension words).
struct FromDn {
    static uint32_t number() { return cpu.dreg((cpu.code >> 9) & 7); }
};
struct FromImm {
    static uint32_t number() { return fetch_word() & 0xFF; }
};

// A data register is a 32-bit operand, the bit number taken modulo 32; anything else is a
// byte in memory, the bit number modulo 8.
template <class Act, class Num> struct BitOp {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        if constexpr (F == kDn) {
            uint32_t bit = 1u << (Num::number() & 31);
            uint32_t v = cpu.dreg(r);
            cpu.set_zero_flag((v & bit) == 0);
            if constexpr (!std::is_same_v<Act, Test>) cpu.reg[r] = static_cast<int32_t>(Act::apply(v, bit));
        } else if constexpr (std::is_same_v<Act, Test>) {
            uint32_t bit = 1u << (Num::number() & 7);
            cpu.set_zero_flag((ea_read<Byte, F>(r) & bit) == 0);
        } else {
            uint32_t bit = 1u << (Num::number() & 7);
            uint32_t v = ea_modify<Byte, F>(r);
            cpu.set_zero_flag((v & bit) == 0);
            ea_rewrite<Byte, F>(r, Act::apply(v, bit));
        }
    }
};

// BTST reads any data operand, so BTST Dn,#imm tests a bit of the immediate byte; the 68000
// refuses the immediate operand to BTST #n. The others write their operand back.
template <class Act, class Num> constexpr uint32_t bit_forms()
{
    if constexpr (!std::is_same_v<Act, Test>) return kDataAlterForms;
    else if constexpr (std::is_same_v<Num, FromImm>) return kDataForms & ~form_bit(kImm);
    else return kDataForms;
}

template <class Act, class Num> constexpr auto bit_op = on_ea(forms<BitOp<Act, Num>, bit_forms<Act, Num>()>);

// TAS <ea>: test the byte, then set its bit 7. On the 68000 this is one indivisible bus
// cycle; here it is an ordinary read-modify-write, so it changes nothing on ROM and marks a
// clean screen page like any other write.
struct Tas {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        ea_rewrite<Byte, F>(r, alu_logic<Byte>(ea_modify<Byte, F>(r)) | 0x80);
    }
};

}  // namespace

const Op btst_d = bit_op<Test, FromDn>;
const Op bchg_d = bit_op<Change, FromDn>;
const Op bclr_d = bit_op<Clear, FromDn>;
const Op bset_d = bit_op<Set, FromDn>;
const Op btst_s = bit_op<Test, FromImm>;
const Op bchg_s = bit_op<Change, FromImm>;
const Op bclr_s = bit_op<Clear, FromImm>;
const Op bset_s = bit_op<Set, FromImm>;

const Op tas = on_ea(forms<Tas, kDataAlterForms>);
