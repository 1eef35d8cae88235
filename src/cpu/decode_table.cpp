// The 68000's decode table: every instruction form with its opcode bits, the addressing modes
// it takes and its handler, in the order of the 68000's encoding charts. No two rows bind the
// same opcode; the opcodes that no row binds are illegal instructions.
//
// Pattern letters (0 and 1 are fixed bits):
//   mmm rrr    the effective address in bits 5-0: mode and register; the row lists its modes
//   RRR MMM    MOVE's destination in bits 11-6: register, then mode
//   ddd        a data register in bits 11-9 (or, for the -(An) forms of ABCD, SBCD, ADDX and
//              SUBX, the address register that takes its place)
//   aaa        an address register in bits 11-9
//   rrr        where the mode bits are fixed, the register in bits 2-0
//   f          ABCD and SBCD: 0 a pair of data registers, 1 a pair of -(An) operands
//   qqq        quick data or a shift count, 1 to 7, with 000 standing for 8
//   cccc       a condition: T F HI LS CC CS NE EQ VC VS PL MI GE LT GT LE, 0 to 15
//   bbbb bbbb  a branch's 8-bit displacement (0: a 16-bit displacement follows)
//   kkkk kkkk  MOVEQ's data
//   vvvv       the TRAP vector
//   iiii       the rest of a line-A or line-F word
// Sizes are fixed bits: 00 byte, 01 word, 10 long in bits 7-6; MOVE has 01 byte, 11 word and 10
// long in bits 13-12; ADDA, SUBA and CMPA say word (0) or long (1) with bit 8.
//
// Addressing modes, as the 68000 names its classes of them:
//   all         Dn An (An) (An)+ -(An) d16(An) d8(An,Xn) abs.W abs.L d16(PC) d8(PC,Xn) #imm
//   data        all but An
//   alter       Dn An (An) (An)+ -(An) d16(An) d8(An,Xn) abs.W abs.L
//   data_alter  alter but An
//   mem_alter   data_alter but Dn
//   control     (An) d16(An) d8(An,Xn) abs.W abs.L d16(PC) d8(PC,Xn)
// and two of zk's own: alter_pc (alter with d16(PC) and d8(PC,Xn), which zk stores to like any
// other address) and data_alter_pc (alter_pc but An). A mode taken away with "-" is left to
// the rows that follow, which name it; `any` is for a field that the pattern itself fixes.
#include "cpu/decode_table.h"

#include "cpu/conditions.h"
#include "cpu/handlers.h"

namespace {

constexpr Modes mode(EaForm f) { return {form_bit(f)}; }

constexpr Modes Dn = mode(kDn);
constexpr Modes An = mode(kAn);
constexpr Modes Disp = mode(kDisp);
constexpr Modes PcDisp = mode(kPcDisp);

constexpr Modes all{kAnyForm};
constexpr Modes data{kDataForms};
constexpr Modes alter{kAlterForms};
constexpr Modes data_alter{kDataAlterForms};
constexpr Modes mem_alter{kMemAlterForms};
constexpr Modes control{kControlForms};
constexpr Modes alter_pc{kWriteForms};
constexpr Modes data_alter_pc{kDataWriteForms};
constexpr Modes any = kEveryMode;
constexpr Modes imm = mode(kImm);

// A condition by its name, for the rows that leave some to others.
enum Cond : unsigned { T, F, HI, LS, CC, CS, NE, EQ, VC, VS, PL, MI, GE, LT, GT, LE };

// Line A, line F and TRAP are run in the fast loop through the function table, where host
// routines attach to them.
template <Handler H> constexpr Op through_table = Op(H, &via_table_pair);

const DecodeRow kRows[] = {
    // 0000: immediate, bit and MOVEP instructions
    {"ORI.B", "0000 0000 00mm mrrr", data_alter, ori_b},
    {"ORI.W", "0000 0000 01mm mrrr", data_alter, ori_w},
    {"ORI.L", "0000 0000 10mm mrrr", data_alter, ori_l},
    {"ORI to CCR", "0000 0000 0011 1100", fn<ori_to_ccr>},
    {"ORI to SR", "0000 0000 0111 1100", fn<ori_to_sr>},
    {"BTST Dn", "0000 ddd1 00mm mrrr", data, btst_d},
    {"BCHG Dn", "0000 ddd1 01mm mrrr", data_alter, bchg_d},
    {"BCLR Dn", "0000 ddd1 10mm mrrr", data_alter, bclr_d},
    {"BSET Dn", "0000 ddd1 11mm mrrr", data_alter, bset_d},
    {"MOVEP.W d(An),Dn", "0000 ddd1 0000 1rrr", fn<movep_w_mr>},
    {"MOVEP.L d(An),Dn", "0000 ddd1 0100 1rrr", fn<movep_l_mr>},
    {"MOVEP.W Dn,d(An)", "0000 ddd1 1000 1rrr", fn<movep_w_rm>},
    {"MOVEP.L Dn,d(An)", "0000 ddd1 1100 1rrr", fn<movep_l_rm>},
    {"ANDI.B", "0000 0010 00mm mrrr", data_alter, andi_b},
    {"ANDI.W", "0000 0010 01mm mrrr", data_alter, andi_w},
    {"ANDI.L", "0000 0010 10mm mrrr", data_alter, andi_l},
    {"ANDI to CCR", "0000 0010 0011 1100", fn<andi_to_ccr>},
    {"ANDI to SR", "0000 0010 0111 1100", fn<andi_to_sr>},
    {"SUBI.B", "0000 0100 00mm mrrr", data_alter, subi_b},
    {"SUBI.W", "0000 0100 01mm mrrr", data_alter, subi_w},
    {"SUBI.L", "0000 0100 10mm mrrr", data_alter, subi_l},
    {"ADDI.B", "0000 0110 00mm mrrr", data_alter, addi_b},
    {"ADDI.W", "0000 0110 01mm mrrr", data_alter, addi_w},
    {"ADDI.L", "0000 0110 10mm mrrr", data_alter, addi_l},
    {"BTST #", "0000 1000 00mm mrrr", data - imm, btst_s},
    {"BCHG #", "0000 1000 01mm mrrr", data_alter, bchg_s},
    {"BCLR #", "0000 1000 10mm mrrr", data_alter, bclr_s},
    {"BSET #", "0000 1000 11mm mrrr", data_alter, bset_s},
    {"EORI.B", "0000 1010 00mm mrrr", data_alter, eori_b},
    {"EORI.W", "0000 1010 01mm mrrr", data_alter, eori_w},
    {"EORI.L", "0000 1010 10mm mrrr", data_alter, eori_l},
    {"EORI to CCR", "0000 1010 0011 1100", fn<eori_to_ccr>},
    {"EORI to SR", "0000 1010 0111 1100", fn<eori_to_sr>},
    {"CMPI.B", "0000 1100 00mm mrrr", data_alter, cmpi_b},
    {"CMPI.W", "0000 1100 01mm mrrr", data_alter, cmpi_w},
    {"CMPI.L", "0000 1100 10mm mrrr", data_alter, cmpi_l},

    // 0001, 0010, 0011: MOVE and MOVEA (source, then destination modes)
    {"MOVE.B", "0001 RRRM MMmm mrrr", data - Dn, data_alter_pc - Dn, move_b},
    {"MOVE.B Dn,<ea>", "0001 RRRM MM00 0rrr", any, data_alter_pc - Dn, move_b_from_dn},
    {"MOVE.B <ea>,Dn", "0001 ddd0 00mm mrrr", data - Dn, move_b_to_dn},
    {"MOVE.B Dn,Dn", "0001 ddd0 0000 0rrr", fn<move_b_reg>},
    {"MOVE.L", "0010 RRRM MMmm mrrr", all - Dn, alter_pc - Dn - An, move_l},
    {"MOVE.L Dn,<ea>", "0010 RRRM MM00 0rrr", any, alter_pc - Dn - An, move_l_from_dn},
    {"MOVE.L <ea>,Dn", "0010 ddd0 00mm mrrr", all - Dn, move_l_to_dn},
    {"MOVE.L Dn,Dn", "0010 ddd0 0000 0rrr", fn<move_l_reg>},
    {"MOVEA.L", "0010 aaa0 01mm mrrr", all - An, movea_l},
    {"MOVEA.L An,An", "0010 aaa0 0100 1rrr", fn<movea_l_an>},
    {"MOVE.W", "0011 RRRM MMmm mrrr", all - Dn, alter_pc - Dn - An, move_w},
    {"MOVE.W Dn,<ea>", "0011 RRRM MM00 0rrr", any, alter_pc - Dn - An, move_w_from_dn},
    {"MOVE.W <ea>,Dn", "0011 ddd0 00mm mrrr", all - Dn, move_w_to_dn},
    {"MOVE.W Dn,Dn", "0011 ddd0 0000 0rrr", fn<move_w_reg>},
    {"MOVEA.W", "0011 aaa0 01mm mrrr", all, movea_w},

    // 0100: miscellaneous
    {"NEGX.B", "0100 0000 00mm mrrr", data_alter, negx_b},
    {"NEGX.W", "0100 0000 01mm mrrr", data_alter, negx_w},
    {"NEGX.L", "0100 0000 10mm mrrr", data_alter, negx_l},
    {"MOVE from SR", "0100 0000 11mm mrrr", data_alter_pc, move_from_sr},
    {"CHK", "0100 ddd1 10mm mrrr", data, chk},
    {"LEA", "0100 aaa1 11mm mrrr", control, lea},
    {"CLR.B", "0100 0010 00mm mrrr", data_alter_pc, clr_b},
    {"CLR.W", "0100 0010 01mm mrrr", data_alter_pc, clr_w},
    {"CLR.L", "0100 0010 10mm mrrr", data_alter_pc, clr_l},
    {"NEG.B", "0100 0100 00mm mrrr", data_alter, neg_b},
    {"NEG.W", "0100 0100 01mm mrrr", data_alter, neg_w},
    {"NEG.L", "0100 0100 10mm mrrr", data_alter, neg_l},
    {"MOVE to CCR", "0100 0100 11mm mrrr", data, move_to_ccr},
    {"NOT.B", "0100 0110 00mm mrrr", data_alter, not_b},
    {"NOT.W", "0100 0110 01mm mrrr", data_alter, not_w},
    {"NOT.L", "0100 0110 10mm mrrr", data_alter, not_l},
    {"MOVE to SR", "0100 0110 11mm mrrr", data, move_to_sr},
    {"NBCD", "0100 1000 00mm mrrr", data_alter, nbcd},
    {"PEA", "0100 1000 01mm mrrr", control, pea},
    {"SWAP", "0100 1000 0100 0rrr", fn<swap>},
    {"MOVEM.W regs,<ea>", "0100 1000 10mm mrrr", control | mode(kPreDec), movem_save_w},
    {"EXT.W", "0100 1000 1000 0rrr", fn<ext_w>},
    {"MOVEM.L regs,<ea>", "0100 1000 11mm mrrr", control | mode(kPreDec), movem_save_l},
    {"EXT.L", "0100 1000 1100 0rrr", fn<ext_l>},
    {"TST.B", "0100 1010 00mm mrrr", data_alter, tst_b},
    {"TST.W", "0100 1010 01mm mrrr", data_alter, tst_w},
    {"TST.L", "0100 1010 10mm mrrr", data_alter, tst_l},
    {"TAS", "0100 1010 11mm mrrr", data_alter, tas},
    {"ILLEGAL", "0100 1010 1111 1100", fn<illegal>},
    {"MOVEM.W <ea>,regs", "0100 1100 10mm mrrr", control | mode(kPostInc), movem_load_w},
    {"MOVEM.L <ea>,regs", "0100 1100 11mm mrrr", control | mode(kPostInc), movem_load_l},
    {"TRAP", "0100 1110 0100 vvvv", through_table<trap>},
    {"LINK", "0100 1110 0101 0rrr", fn<link>},
    {"UNLK", "0100 1110 0101 1rrr", fn<unlk>},
    {"MOVE An,USP", "0100 1110 0110 0rrr", fn<move_to_usp>},
    {"MOVE USP,An", "0100 1110 0110 1rrr", fn<move_from_usp>},
    {"RESET", "0100 1110 0111 0000", fn<reset>},
    {"NOP", "0100 1110 0111 0001", fn<nop>},
    {"STOP", "0100 1110 0111 0010", fn<stop>},
    {"RTE", "0100 1110 0111 0011", fn<rte>},
    {"RTS", "0100 1110 0111 0101", fn<rts>},
    {"TRAPV", "0100 1110 0111 0110", fn<trapv>},
    {"RTR", "0100 1110 0111 0111", fn<rtr>},
    {"JSR", "0100 1110 10mm mrrr", control - PcDisp, jsr},
    {"JSR d16(PC)", "0100 1110 1011 1010", fn<jsr_displ>},
    {"JMP", "0100 1110 11mm mrrr", control, jmp},

    // 0101: ADDQ, SUBQ, Scc, DBcc
    {"ADDQ.B", "0101 qqq0 00mm mrrr", data_alter, addq_b},
    {"ADDQ.W", "0101 qqq0 01mm mrrr", alter - An, addq_w},
    {"ADDQ.L", "0101 qqq0 10mm mrrr", alter - An, addq_l},
    {"ADDQ.W An", "0101 qqq0 0100 1rrr", except('q', {4}), fn<addq_an>},
    {"ADDQ.L An", "0101 qqq0 1000 1rrr", except('q', {4}), fn<addq_an>},
    {"ADDQ.W #4,An", "0101 1000 0100 1rrr", fn<addq_4_an>},
    {"ADDQ.L #4,An", "0101 1000 1000 1rrr", fn<addq_4_an>},
    {"Scc", "0101 cccc 11mm mrrr", data_alter_pc, except('c', {T, F}), scc},
    {"ST", "0101 0000 11mm mrrr", data_alter_pc, st},
    {"SF", "0101 0001 11mm mrrr", data_alter_pc, sf},
    {"DBcc", "0101 cccc 1100 1rrr", except('c', {F}), dbcc},
    {"DBF", "0101 0001 1100 1rrr", fn<dbf>},
    {"SUBQ.B", "0101 qqq1 00mm mrrr", data_alter, subq_b},
    {"SUBQ.W", "0101 qqq1 01mm mrrr", alter - An, subq_w},
    {"SUBQ.L", "0101 qqq1 10mm mrrr", alter - An, subq_l},
    {"SUBQ.W An", "0101 qqq1 0100 1rrr", except('q', {4}), fn<subq_an>},
    {"SUBQ.L An", "0101 qqq1 1000 1rrr", except('q', {4}), fn<subq_an>},
    {"SUBQ.W #4,An", "0101 1001 0100 1rrr", fn<subq_4_an>},
    {"SUBQ.L #4,An", "0101 1001 1000 1rrr", fn<subq_4_an>},

    // 0110: BRA, BSR, Bcc
    {"BRA.S", "0110 0000 bbbb bbb0", except('b', {0}), fn<bra_s>},
    {"BRA.W", "0110 0000 0000 0000", fn<bra_l>},
    {"BSR", "0110 0001 bbbb bbbb", fn<bsr>},
    {"BHI.S", "0110 0010 bbbb bbb0", except('b', {0}), bcc_s},
    {"BLS.S", "0110 0011 bbbb bbb0", except('b', {0}), bcc_s},
    {"BCC.S", "0110 0100 bbbb bbb0", except('b', {0}), fn<bccc_s>},
    {"BCS.S", "0110 0101 bbbb bbb0", except('b', {0}), fn<bcs_s>},
    {"BNE.S", "0110 0110 bbbb bbb0", except('b', {0}), fn<bne_s>},
    {"BEQ.S", "0110 0111 bbbb bbb0", except('b', {0}), fn<beq_s>},
    {"BVC.S", "0110 1000 bbbb bbb0", except('b', {0}), bcc_s},
    {"BVS.S", "0110 1001 bbbb bbb0", except('b', {0}), bcc_s},
    {"BPL.S", "0110 1010 bbbb bbb0", except('b', {0}), fn<bpl_s>},
    {"BMI.S", "0110 1011 bbbb bbb0", except('b', {0}), fn<bmi_s>},
    {"BGE.S", "0110 1100 bbbb bbb0", except('b', {0}), fn<bge_s>},
    {"BLT.S", "0110 1101 bbbb bbb0", except('b', {0}), fn<blt_s>},
    {"BGT.S", "0110 1110 bbbb bbb0", except('b', {0}), fn<bgt_s>},
    {"BLE.S", "0110 1111 bbbb bbb0", except('b', {0}), fn<ble_s>},
    {"Bcc.S odd", "0110 cccc bbbb bbb1", except('c', {F}), fn<bcc_bad>},
    {"Bcc.W", "0110 cccc 0000 0000", except('c', {T, F, NE, EQ}), bcc_l},
    {"BNE.W", "0110 0110 0000 0000", fn<bne_l>},
    {"BEQ.W", "0110 0111 0000 0000", fn<beq_l>},

    // 0111: MOVEQ
    {"MOVEQ", "0111 ddd0 kkkk kkkk", fn<moveq>},

    // 1000: OR, DIVU, DIVS, SBCD
    {"OR.B <ea>,Dn", "1000 ddd0 00mm mrrr", data, or_b_dn},
    {"OR.W <ea>,Dn", "1000 ddd0 01mm mrrr", data, or_w_dn},
    {"OR.L <ea>,Dn", "1000 ddd0 10mm mrrr", data, or_l_dn},
    {"OR.B Dn,<ea>", "1000 ddd1 00mm mrrr", mem_alter, or_b_ea},
    {"OR.W Dn,<ea>", "1000 ddd1 01mm mrrr", data_alter, or_w_ea},
    {"OR.L Dn,<ea>", "1000 ddd1 10mm mrrr", data_alter, or_l_ea},
    {"DIVU", "1000 ddd0 11mm mrrr", data, divu},
    {"SBCD", "1000 ddd1 0000 frrr", sbcd},
    {"DIVS", "1000 ddd1 11mm mrrr", data, divs},

    // 1001: SUB, SUBA, SUBX
    {"SUB.B <ea>,Dn", "1001 ddd0 00mm mrrr", data, sub_b_dn},
    {"SUB.W <ea>,Dn", "1001 ddd0 01mm mrrr", all, sub_w_dn},
    {"SUB.L <ea>,Dn", "1001 ddd0 10mm mrrr", all, sub_l_dn},
    {"SUB.B Dn,<ea>", "1001 ddd1 00mm mrrr", mem_alter, sub_b_ea},
    {"SUB.W Dn,<ea>", "1001 ddd1 01mm mrrr", mem_alter, sub_w_ea},
    {"SUB.L Dn,<ea>", "1001 ddd1 10mm mrrr", mem_alter, sub_l_ea},
    {"SUBA.W", "1001 aaa0 11mm mrrr", all, sub_w_an},
    {"SUBA.L", "1001 aaa1 11mm mrrr", all, sub_l_an},
    {"SUBX.B Dn", "1001 ddd1 0000 0rrr", fn<subx_b_r>},
    {"SUBX.W Dn", "1001 ddd1 0100 0rrr", fn<subx_w_r>},
    {"SUBX.L Dn", "1001 ddd1 1000 0rrr", fn<subx_l_r>},
    {"SUBX.B -(An)", "1001 ddd1 0000 1rrr", fn<subx_b_m>},
    {"SUBX.W -(An)", "1001 ddd1 0100 1rrr", fn<subx_w_m>},
    {"SUBX.L -(An)", "1001 ddd1 1000 1rrr", fn<subx_l_m>},

    // 1010: line A, the emulator's own opcodes among them
    {"line A", "1010 iiii iiii iiii", through_table<code1010>},

    // 1011: CMP, CMPA, CMPM, EOR
    {"CMP.B", "1011 ddd0 00mm mrrr", data - Dn - Disp, cmp_b},
    {"CMP.W", "1011 ddd0 01mm mrrr", all - Dn, cmp_w},
    {"CMP.L", "1011 ddd0 10mm mrrr", all - Dn, cmp_l},
    {"CMP.B Dn,Dn", "1011 ddd0 0000 0rrr", fn<cmp_b_dn>},
    {"CMP.B d16(An),Dn", "1011 ddd0 0010 1rrr", fn<cmp_b_dan>},
    {"CMP.W Dn,Dn", "1011 ddd0 0100 0rrr", fn<cmp_w_dn>},
    {"CMP.L Dn,Dn", "1011 ddd0 1000 0rrr", fn<cmp_l_dn>},
    {"CMPA.W", "1011 aaa0 11mm mrrr", all, cmpa_w},
    {"CMPA.L", "1011 aaa1 11mm mrrr", all - An, cmpa_l},
    {"CMPA.L An,An", "1011 aaa1 1100 1rrr", fn<cmpa_l_an>},
    {"EOR.B", "1011 ddd1 00mm mrrr", data_alter, eor_b},
    {"EOR.W", "1011 ddd1 01mm mrrr", data_alter, eor_w},
    {"EOR.L", "1011 ddd1 10mm mrrr", data_alter, eor_l},
    {"CMPM.B", "1011 aaa1 0000 1rrr", fn<cmpm_b>},
    {"CMPM.W", "1011 aaa1 0100 1rrr", fn<cmpm_w>},
    {"CMPM.L", "1011 aaa1 1000 1rrr", fn<cmpm_l>},

    // 1100: AND, MULU, MULS, ABCD, EXG
    {"AND.B <ea>,Dn", "1100 ddd0 00mm mrrr", data, and_b_dn},
    {"AND.W <ea>,Dn", "1100 ddd0 01mm mrrr", data, and_w_dn},
    {"AND.L <ea>,Dn", "1100 ddd0 10mm mrrr", data - Dn, and_l_dn},
    {"AND.L Dn,Dn", "1100 ddd0 1000 0rrr", fn<and_l_dn_dn>},
    {"AND.B Dn,<ea>", "1100 ddd1 00mm mrrr", mem_alter, and_b_ea},
    {"AND.W Dn,<ea>", "1100 ddd1 01mm mrrr", mem_alter, and_w_ea},
    {"AND.L Dn,<ea>", "1100 ddd1 10mm mrrr", data_alter, and_l_ea},
    {"MULU", "1100 ddd0 11mm mrrr", data, mulu},
    {"ABCD", "1100 ddd1 0000 frrr", abcd},
    {"EXG Dn,Dn", "1100 ddd1 0100 0rrr", fn<exg_d>},
    {"EXG An,An", "1100 aaa1 0100 1rrr", fn<exg_a>},
    {"EXG Dn,An", "1100 ddd1 1000 1rrr", fn<exg_ad>},
    {"MULS", "1100 ddd1 11mm mrrr", data, muls},

    // 1101: ADD, ADDA, ADDX
    {"ADD.B <ea>,Dn", "1101 ddd0 00mm mrrr", data - Dn, add_b_dn},
    {"ADD.W <ea>,Dn", "1101 ddd0 01mm mrrr", all - Dn, add_w_dn},
    {"ADD.L <ea>,Dn", "1101 ddd0 10mm mrrr", all - Dn, add_l_dn},
    {"ADD.B Dn,Dn", "1101 ddd0 0000 0rrr", fn<add_b_dn_dn>},
    {"ADD.W Dn,Dn", "1101 ddd0 0100 0rrr", fn<add_w_dn_dn>},
    {"ADD.L Dn,Dn", "1101 ddd0 1000 0rrr", fn<add_l_dn_dn>},
    {"ADD.B Dn,<ea>", "1101 ddd1 00mm mrrr", mem_alter, add_b_ea},
    {"ADD.W Dn,<ea>", "1101 ddd1 01mm mrrr", mem_alter, add_w_ea},
    {"ADD.L Dn,<ea>", "1101 ddd1 10mm mrrr", mem_alter, add_l_ea},
    {"ADDA.W", "1101 aaa0 11mm mrrr", all - Dn, add_w_an},
    {"ADDA.L", "1101 aaa1 11mm mrrr", all - Dn, add_l_an},
    {"ADDA.W Dn,An", "1101 aaa0 1100 0rrr", fn<add_w_an_dn>},
    {"ADDA.L Dn,An", "1101 aaa1 1100 0rrr", fn<add_l_an_dn>},
    {"ADDX.B Dn", "1101 ddd1 0000 0rrr", fn<addx_b_r>},
    {"ADDX.W Dn", "1101 ddd1 0100 0rrr", fn<addx_w_r>},
    {"ADDX.L Dn", "1101 ddd1 1000 0rrr", fn<addx_l_r>},
    {"ADDX.B -(An)", "1101 ddd1 0000 1rrr", fn<addx_b_m>},
    {"ADDX.W -(An)", "1101 ddd1 0100 1rrr", fn<addx_w_m>},
    {"ADDX.L -(An)", "1101 ddd1 1000 1rrr", fn<addx_l_m>},

    // 1110: shifts and rotates of a data register, by a count (qqq) or by Dn (ddd), and of a
    // word in memory by one
    {"LSR.B #", "1110 qqq0 0000 1rrr", except('q', {1}), fn<lsr_b_i>},
    {"LSL.B #", "1110 qqq1 0000 1rrr", except('q', {1}), fn<lsl_b_i>},
    {"LSR.B #1", "1110 0010 0000 1rrr", fn<lsr1_b>},
    {"LSL.B #1", "1110 0011 0000 1rrr", fn<lsl1_b>},
    {"LSR.W #", "1110 qqq0 0100 1rrr", except('q', {1}), fn<lsr_w_i>},
    {"LSL.W #", "1110 qqq1 0100 1rrr", except('q', {1}), fn<lsl_w_i>},
    {"LSR.W #1", "1110 0010 0100 1rrr", fn<lsr1_w>},
    {"LSL.W #1", "1110 0011 0100 1rrr", fn<lsl1_w>},
    {"LSR.L #", "1110 qqq0 1000 1rrr", except('q', {1}), fn<lsr_l_i>},
    {"LSL.L #", "1110 qqq1 1000 1rrr", except('q', {1, 2}), fn<lsl_l_i>},
    {"LSR.L #1", "1110 0010 1000 1rrr", fn<lsr1_l>},
    {"LSL.L #1", "1110 0011 1000 1rrr", fn<lsl1_l>},
    {"LSL.L #2", "1110 0101 1000 1rrr", fn<lsl2_l>},
    {"LSR.B Dn", "1110 ddd0 0010 1rrr", fn<lsr_b_r>},
    {"LSL.B Dn", "1110 ddd1 0010 1rrr", fn<lsl_b_r>},
    {"LSR.W Dn", "1110 ddd0 0110 1rrr", fn<lsr_w_r>},
    {"LSL.W Dn", "1110 ddd1 0110 1rrr", fn<lsl_w_r>},
    {"LSR.L Dn", "1110 ddd0 1010 1rrr", fn<lsr_l_r>},
    {"LSL.L Dn", "1110 ddd1 1010 1rrr", fn<lsl_l_r>},
    {"ASR.B #", "1110 qqq0 0000 0rrr", fn<asr_b_i>},
    {"ASL.B #", "1110 qqq1 0000 0rrr", fn<asl_b_i>},
    {"ASR.W #", "1110 qqq0 0100 0rrr", fn<asr_w_i>},
    {"ASL.W #", "1110 qqq1 0100 0rrr", fn<asl_w_i>},
    {"ASR.L #", "1110 qqq0 1000 0rrr", fn<asr_l_i>},
    {"ASL.L #", "1110 qqq1 1000 0rrr", fn<asl_l_i>},
    {"ASR.B Dn", "1110 ddd0 0010 0rrr", fn<asr_b_r>},
    {"ASL.B Dn", "1110 ddd1 0010 0rrr", fn<asl_b_r>},
    {"ASR.W Dn", "1110 ddd0 0110 0rrr", fn<asr_w_r>},
    {"ASL.W Dn", "1110 ddd1 0110 0rrr", fn<asl_w_r>},
    {"ASR.L Dn", "1110 ddd0 1010 0rrr", fn<asr_l_r>},
    {"ASL.L Dn", "1110 ddd1 1010 0rrr", fn<asl_l_r>},
    {"ROXR.B #", "1110 qqq0 0001 0rrr", fn<roxr_b_i>},
    {"ROXL.B #", "1110 qqq1 0001 0rrr", fn<roxl_b_i>},
    {"ROXR.W #", "1110 qqq0 0101 0rrr", fn<roxr_w_i>},
    {"ROXL.W #", "1110 qqq1 0101 0rrr", fn<roxl_w_i>},
    {"ROXR.L #", "1110 qqq0 1001 0rrr", fn<roxr_l_i>},
    {"ROXL.L #", "1110 qqq1 1001 0rrr", fn<roxl_l_i>},
    {"ROXR.B Dn", "1110 ddd0 0011 0rrr", fn<roxr_b_r>},
    {"ROXL.B Dn", "1110 ddd1 0011 0rrr", fn<roxl_b_r>},
    {"ROXR.W Dn", "1110 ddd0 0111 0rrr", fn<roxr_w_r>},
    {"ROXL.W Dn", "1110 ddd1 0111 0rrr", fn<roxl_w_r>},
    {"ROXR.L Dn", "1110 ddd0 1011 0rrr", fn<roxr_l_r>},
    {"ROXL.L Dn", "1110 ddd1 1011 0rrr", fn<roxl_l_r>},
    {"ROR.B #", "1110 qqq0 0001 1rrr", fn<ror_b_i>},
    {"ROL.B #", "1110 qqq1 0001 1rrr", fn<rol_b_i>},
    {"ROR.W #", "1110 qqq0 0101 1rrr", fn<ror_w_i>},
    {"ROL.W #", "1110 qqq1 0101 1rrr", fn<rol_w_i>},
    {"ROR.L #", "1110 qqq0 1001 1rrr", fn<ror_l_i>},
    {"ROL.L #", "1110 qqq1 1001 1rrr", fn<rol_l_i>},
    {"ROR.B Dn", "1110 ddd0 0011 1rrr", fn<ror_b_r>},
    {"ROL.B Dn", "1110 ddd1 0011 1rrr", fn<rol_b_r>},
    {"ROR.W Dn", "1110 ddd0 0111 1rrr", fn<ror_w_r>},
    {"ROL.W Dn", "1110 ddd1 0111 1rrr", fn<rol_w_r>},
    {"ROR.L Dn", "1110 ddd0 1011 1rrr", fn<ror_l_r>},
    {"ROL.L Dn", "1110 ddd1 1011 1rrr", fn<rol_l_r>},
    {"ASR <ea>", "1110 0000 11mm mrrr", mem_alter, asr_m},
    {"ASL <ea>", "1110 0001 11mm mrrr", mem_alter, asl_m},
    {"LSR <ea>", "1110 0010 11mm mrrr", mem_alter, lsr_m},
    {"LSL <ea>", "1110 0011 11mm mrrr", mem_alter, lsl_m},
    {"ROXR <ea>", "1110 0100 11mm mrrr", mem_alter, roxr_m},
    {"ROXL <ea>", "1110 0101 11mm mrrr", mem_alter, roxl_m},
    {"ROR <ea>", "1110 0110 11mm mrrr", mem_alter, ror_m},
    {"ROL <ea>", "1110 0111 11mm mrrr", mem_alter, rol_m},

    // 1111: line F
    {"line F", "1111 iiii iiii iiii", through_table<code1111>},
};

}  // namespace

std::span<const DecodeRow> decode_table() { return kRows; }

void decode_opcodes(const DecodeSink& sink) { bind_rows_or_exit(kRows, fn<InvalidCode>, sink); }
