// ASL, ASR, LSL, LSR, ROL, ROR, ROXL, ROXR on a data register (count immediate or in a
// register) and on a memory word (count 1).
#include "cpu/alu_shift.h"
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

using ShiftAlg = uint32_t (*)(uint32_t, unsigned);

// The data register in bits 2-0, shifted by k; byte and word forms keep its upper bits.
template <class S, ShiftAlg Alg> inline void shift_dn(unsigned k)
{
    int r = cpu.code & 7;
    set_dreg<S>(r, Alg(clip<S>(cpu.dreg(r)), k));
}

// An immediate count is 1 to 8, the field in bits 11-9 standing for 8 when it is 0. The
// compiler sees that range, so the rules for a count of 0 or beyond the size drop out of
// the immediate forms.
inline unsigned imm_count() { return ((static_cast<unsigned>(cpu.code >> 9) + 7) & 7) + 1; }

// A register count is the register named by bits 11-9, modulo 64.
inline unsigned reg_count() { return cpu.dreg((cpu.code >> 9) & 7) & 63; }

template <class S, ShiftAlg Alg> void by_imm() { shift_dn<S, Alg>(imm_count()); }
template <class S, ShiftAlg Alg> void by_reg() { shift_dn<S, Alg>(reg_count()); }

// The memory forms shift a word by one place.
template <ShiftAlg Alg> struct ShiftMem {
    template <int F> static void run()
    {
        int r = cpu.code & 7;
        ea_rewrite<Word, F>(r, Alg(ea_modify<Word, F>(r), 1));
    }
};

template <ShiftAlg Alg> constexpr auto shift_mem = on_ea(forms<ShiftMem<Alg>, kMemAlterForms>);

}  // namespace

void asr_b_i() { by_imm<Byte, alu_asr<Byte>>(); }
void asr_w_i() { by_imm<Word, alu_asr<Word>>(); }
void asr_l_i() { by_imm<Long, alu_asr<Long>>(); }
void asr_b_r() { by_reg<Byte, alu_asr<Byte>>(); }
void asr_w_r() { by_reg<Word, alu_asr<Word>>(); }
void asr_l_r() { by_reg<Long, alu_asr<Long>>(); }
const Op asr_m = shift_mem<alu_asr<Word>>;

void asl_b_i() { by_imm<Byte, alu_asl<Byte>>(); }
void asl_w_i() { by_imm<Word, alu_asl<Word>>(); }
void asl_l_i() { by_imm<Long, alu_asl<Long>>(); }
void asl_b_r() { by_reg<Byte, alu_asl<Byte>>(); }
void asl_w_r() { by_reg<Word, alu_asl<Word>>(); }
void asl_l_r() { by_reg<Long, alu_asl<Long>>(); }
const Op asl_m = shift_mem<alu_asl<Word>>;

void lsr_b_i() { by_imm<Byte, alu_lsr<Byte>>(); }
void lsr_w_i() { by_imm<Word, alu_lsr<Word>>(); }
void lsr_l_i() { by_imm<Long, alu_lsr<Long>>(); }
void lsr_b_r() { by_reg<Byte, alu_lsr<Byte>>(); }
void lsr_w_r() { by_reg<Word, alu_lsr<Word>>(); }
void lsr_l_r() { by_reg<Long, alu_lsr<Long>>(); }
const Op lsr_m = shift_mem<alu_lsr<Word>>;

void lsl_b_i() { by_imm<Byte, alu_lsl<Byte>>(); }
void lsl_w_i() { by_imm<Word, alu_lsl<Word>>(); }
void lsl_l_i() { by_imm<Long, alu_lsl<Long>>(); }
void lsl_b_r() { by_reg<Byte, alu_lsl<Byte>>(); }
void lsl_w_r() { by_reg<Word, alu_lsl<Word>>(); }
void lsl_l_r() { by_reg<Long, alu_lsl<Long>>(); }
const Op lsl_m = shift_mem<alu_lsl<Word>>;

void roxr_b_i() { by_imm<Byte, alu_roxr<Byte>>(); }
void roxr_w_i() { by_imm<Word, alu_roxr<Word>>(); }
void roxr_l_i() { by_imm<Long, alu_roxr<Long>>(); }
void roxr_b_r() { by_reg<Byte, alu_roxr<Byte>>(); }
void roxr_w_r() { by_reg<Word, alu_roxr<Word>>(); }
void roxr_l_r() { by_reg<Long, alu_roxr<Long>>(); }
const Op roxr_m = shift_mem<alu_roxr<Word>>;

void roxl_b_i() { by_imm<Byte, alu_roxl<Byte>>(); }
void roxl_w_i() { by_imm<Word, alu_roxl<Word>>(); }
void roxl_l_i() { by_imm<Long, alu_roxl<Long>>(); }
void roxl_b_r() { by_reg<Byte, alu_roxl<Byte>>(); }
void roxl_w_r() { by_reg<Word, alu_roxl<Word>>(); }
void roxl_l_r() { by_reg<Long, alu_roxl<Long>>(); }
const Op roxl_m = shift_mem<alu_roxl<Word>>;

void ror_b_i() { by_imm<Byte, alu_ror<Byte>>(); }
void ror_w_i() { by_imm<Word, alu_ror<Word>>(); }
void ror_l_i() { by_imm<Long, alu_ror<Long>>(); }
void ror_b_r() { by_reg<Byte, alu_ror<Byte>>(); }
void ror_w_r() { by_reg<Word, alu_ror<Word>>(); }
void ror_l_r() { by_reg<Long, alu_ror<Long>>(); }
const Op ror_m = shift_mem<alu_ror<Word>>;

void rol_b_i() { by_imm<Byte, alu_rol<Byte>>(); }
void rol_w_i() { by_imm<Word, alu_rol<Word>>(); }
void rol_l_i() { by_imm<Long, alu_rol<Long>>(); }
void rol_b_r() { by_reg<Byte, alu_rol<Byte>>(); }
void rol_w_r() { by_reg<Word, alu_rol<Word>>(); }
void rol_l_r() { by_reg<Long, alu_rol<Long>>(); }
const Op rol_m = shift_mem<alu_rol<Word>>;

// LSR and LSL by 1, and LSL.L by 2 (scaling an index), are the commonest shifts in compiled
// code: with the count a constant the general algorithm reduces to a shift and two flag bits.
void lsr1_b() { shift_dn<Byte, alu_lsr<Byte>>(1); }
void lsl1_b() { shift_dn<Byte, alu_lsl<Byte>>(1); }
void lsr1_w() { shift_dn<Word, alu_lsr<Word>>(1); }
void lsl1_w() { shift_dn<Word, alu_lsl<Word>>(1); }
void lsr1_l() { shift_dn<Long, alu_lsr<Long>>(1); }
void lsl1_l() { shift_dn<Long, alu_lsl<Long>>(1); }
void lsl2_l() { shift_dn<Long, alu_lsl<Long>>(2); }
