// ABCD, SBCD, NBCD: decimal arithmetic on packed BCD bytes.
#include "cpu/alu_bcd.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

// ABCD and SBCD come in two forms, Dy,Dx and -(Ay),-(Ax), told apart by bit 3 of the opcode:
// the bit that separates Dn from An in an operand field, so the table's choice of the
// operand form picks the register (kDn) or the memory (kAn) handler.
template <uint32_t (*Alg)(uint32_t, uint32_t)> struct DecimalPair {
    template <int F> static void run()
    {
        int y = cpu.code & 7, x = (cpu.code >> 9) & 7;
        if constexpr (F == kDn) {
            set_dreg<Byte>(x, Alg(clip<Byte>(cpu.dreg(y)), clip<Byte>(cpu.dreg(x))));
        } else {
            // The source is fetched first; the destination is then read and written back.
            uint32_t s = ea_read<Byte, kPreDec>(y);
            uint32_t d = ea_modify<Byte, kPreDec>(x);
            ea_rewrite<Byte, kPreDec>(x, Alg(s, d));
        }
    }
};

constexpr uint32_t kPairForms = form_bit(kDn) | form_bit(kAn);

// NBCD <ea>
struct Nbcd {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        ea_rewrite<Byte, F>(r, alu_nbcd(ea_modify<Byte, F>(r)));
    }
};

}  // namespace

const Op abcd = on_ea(forms<DecimalPair<alu_abcd>, kPairForms>);
const Op sbcd = on_ea(forms<DecimalPair<alu_sbcd>, kPairForms>);
const Op nbcd = on_ea(forms<Nbcd, kDataAlterForms>);
