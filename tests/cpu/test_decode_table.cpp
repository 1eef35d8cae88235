// The decode table: a table whose rows overlap or claim what their handlers leave out is
// refused, naming the rows; and the 68000's table binds every opcode to the handler zk has
// always run for it, in the function table and in both tables of the fast loop.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/decode_row.h"
#include "cpu/decode_table.h"
#include "cpu/dispatch.h"
#include "cpu/handlers.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "harness.h"

namespace {

const Op& kUnbound = fn<InvalidCode>;

// What a sink saw: how often each opcode came, and the op of the last time.
struct Seen {
    std::vector<int> count = std::vector<int>(65536, 0);
    std::vector<const Op*> op = std::vector<const Op*>(65536, nullptr);
    DecodeSink sink()
    {
        return [this](uint16_t opcode, const Op& o, const DecodeRow*) {
            ++count[opcode];
            op[opcode] = &o;
        };
    }
};

TEST(DecodeRows, OverlappingRowsAreRefusedNamingBoth)
{
    const DecodeRow rows[] = {
        {"ADDQ.W", "0101 qqq0 01mm mrrr", Modes{kAlterForms}, addq_w},
        {"ADDQ.W An", "0101 qqq0 0100 1rrr", fn<addq_an>},
    };
    Seen seen;
    std::string fault = bind_rows(rows, kUnbound, seen.sink());
    EXPECT_NE(fault.find("ADDQ.W \"0101 qqq0 01mm mrrr\""), std::string::npos) << fault;
    EXPECT_NE(fault.find("ADDQ.W An \"0101 qqq0 0100 1rrr\""), std::string::npos) << fault;
    // The first opcode both bind: ADDQ.W #7,A7, where the second row's walk from its highest
    // opcode down begins.
    EXPECT_NE(fault.find("$5E4F"), std::string::npos) << fault;
}

TEST(DecodeRows, TheSameOverlapEndsZkWithAnError)
{
    const DecodeRow rows[] = {
        {"BRA.S", "0110 0000 bbbb bbb0", fn<bra_s>},
        {"BRA.W", "0110 0000 0000 0000", fn<bra_l>},
    };
    EXPECT_EXIT(bind_rows_or_exit(rows, kUnbound, [](uint16_t, const Op&, const DecodeRow*) {}), testing::ExitedWithCode(EX_SOFTWARE),
                "zk: decode table: rows BRA.S \"0110 0000 bbbb bbb0\" and BRA.W \"0110 0000 0000 0000\" both bind "
                "opcode \\$6000");
}

TEST(DecodeRows, DisjointRowsBindEveryOpcodeOnce)
{
    const DecodeRow rows[] = {
        {"BRA.S", "0110 0000 bbbb bbb0", except('b', {0}), fn<bra_s>},
        {"BRA.W", "0110 0000 0000 0000", fn<bra_l>},
        {"ADDQ.W", "0101 qqq0 01mm mrrr", Modes{kAlterForms & ~form_bit(kAn)}, addq_w},
        {"ADDQ.W An", "0101 qqq0 0100 1rrr", fn<addq_an>},
    };
    Seen seen;
    ASSERT_EQ(bind_rows(rows, kUnbound, seen.sink()), "");
    for (int opcode = 0; opcode < 65536; ++opcode) ASSERT_EQ(seen.count[opcode], 1) << opcode;
    EXPECT_EQ(seen.op[0x6000], &fn<bra_l>);
    EXPECT_EQ(seen.op[0x6002], &fn<bra_s>);
    EXPECT_EQ(seen.op[0x6001], &kUnbound);  // odd displacement: no row here
    EXPECT_EQ(seen.op[0x5E48], &fn<addq_an>);
    EXPECT_EQ(seen.op[0x5E50], &addq_w);
    EXPECT_EQ(seen.op[0x507C], &kUnbound);  // ADDQ.W to #imm: outside the modes
}

TEST(DecodeRows, FaultyRowsAreRefused)
{
    struct Case {
        DecodeRow row;
        const char* says;
    };
    const Case cases[] = {
        {{"SHORT", "0101 qqq0 01mm mrr", fn<nop>}, "SHORT \"0101 qqq0 01mm mrr\" is not a pattern of 16 bits"},
        {{"LONG", "0101 qqq0 01mm mrrr 1", fn<nop>}, "LONG \"0101 qqq0 01mm mrrr 1\" is not a pattern of 16 bits"},
        {{"SIGN", "0101 qqq0 01mm mr-r", fn<nop>}, "SIGN \"0101 qqq0 01mm mr-r\" is not a pattern of 16 bits"},
        {{"FIELD", "0101 qqq0 01mm mrrr", except('c', {1}), fn<nop>}, "a field 'c' it does not have"},
        // ADDQ.B to An: the byte family has no such form.
        {{"ADDQ.B", "0101 qqq0 00mm mrrr", Modes{kAlterForms}, addq_b}, "binds opcode $5E0F to a mode its handler"},
    };
    for (const Case& c : cases) {
        Seen seen;
        std::string fault = bind_rows({&c.row, 1}, kUnbound, seen.sink());
        EXPECT_NE(fault.find(c.says), std::string::npos) << c.row.name << ": " << fault;
    }
}

// The threaded handler pair the fast loop holds for an opcode.
ThreadedPair fast_loop_entry(uint16_t opcode)
{
    unsigned char bytes[2] = {static_cast<unsigned char>(opcode >> 8), static_cast<unsigned char>(opcode)};
    unsigned raw = raw_opcode(reinterpret_cast<const uint16_t*>(bytes));
    return {itable[raw], itable_nested[raw]};
}

class DecodeTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A chunk of no instructions builds the fast loop's tables and runs nothing.
        cpu.budget = 0;
        cpu.extraFlag = 0;
        doPoll = 0;
        ExecuteLoop();
    }
    TestMachine m;
};

const Op kLineA(code1010, &via_table_pair);
const Op kLineF(code1111, &via_table_pair);
const Op kTrap(trap, &via_table_pair);

struct Spot {
    uint16_t opcode;
    const Op& op;
};

// Opcodes across every instruction, each with the op its handler comes from; the edges of
// each row (the forms a more particular row takes, and the modes an instruction leaves out)
// are among them.
const Spot kSpots[] = {
    {0x0008, kUnbound}, {0x003C, fn<ori_to_ccr>}, {0x007C, fn<ori_to_sr>}, {0x00BC, kUnbound}, {0x00C0, kUnbound},
    {0x0010, ori_b}, {0x0050, ori_w}, {0x0090, ori_l}, {0x0100, btst_d}, {0x013C, btst_d}, {0x017C, kUnbound},
    {0x0108, fn<movep_w_mr>}, {0x0148, fn<movep_l_mr>}, {0x0188, fn<movep_w_rm>}, {0x01C8, fn<movep_l_rm>},
    {0x0140, bchg_d}, {0x0180, bclr_d}, {0x01C0, bset_d}, {0x0200, andi_b}, {0x023C, fn<andi_to_ccr>},
    {0x027C, fn<andi_to_sr>}, {0x0400, subi_b}, {0x0640, addi_w}, {0x0800, btst_s}, {0x083C, kUnbound},
    {0x0850, bchg_s}, {0x08A0, bclr_s}, {0x08C0, bset_s}, {0x0A00, eori_b}, {0x0A3C, fn<eori_to_ccr>},
    {0x0A7C, fn<eori_to_sr>}, {0x0C80, cmpi_l}, {0x0E00, kUnbound},
    {0x1000, fn<move_b_reg>}, {0x1010, move_b_to_dn}, {0x1080, move_b_from_dn}, {0x1090, move_b},
    {0x1040, kUnbound}, {0x1008, kUnbound}, {0x13FC, move_b}, {0x2000, fn<move_l_reg>}, {0x2040, movea_l},
    {0x2048, fn<movea_l_an>}, {0x2050, movea_l}, {0x2080, move_l_from_dn}, {0x2008, move_l_to_dn},
    {0x2088, move_l}, {0x23C0, move_l_from_dn}, {0x25C0, move_l_from_dn}, {0x29C0, kUnbound}, {0x2EC0, move_l_from_dn},
    {0x3000, fn<move_w_reg>}, {0x3040, movea_w}, {0x3048, movea_w}, {0x3010, move_w_to_dn}, {0x3080, move_w_from_dn},
    {0x3088, move_w}, {0x4000, negx_b}, {0x4040, negx_w}, {0x4080, negx_l}, {0x40C0, move_from_sr},
    {0x4180, chk}, {0x41D0, lea}, {0x41C0, kUnbound}, {0x4200, clr_b}, {0x4208, kUnbound}, {0x4240, clr_w},
    {0x4280, clr_l}, {0x4400, neg_b}, {0x44C0, move_to_ccr}, {0x4600, not_b}, {0x46C0, move_to_sr},
    {0x4800, nbcd}, {0x4840, fn<swap>}, {0x4850, pea}, {0x4880, fn<ext_w>}, {0x4890, movem_save_w},
    {0x48A0, movem_save_w}, {0x4898, kUnbound}, {0x48C0, fn<ext_l>}, {0x48D0, movem_save_l}, {0x4A00, tst_b},
    {0x4A40, tst_w}, {0x4A80, tst_l}, {0x4AC0, tas}, {0x4AF8, tas}, {0x4AF9, tas}, {0x4AFA, kUnbound},
    {0x4AFB, kUnbound}, {0x4AFC, fn<illegal>}, {0x4AFD, kUnbound}, {0x4AFF, kUnbound}, {0x4C90, movem_load_w},
    {0x4C98, movem_load_w}, {0x4CA0, kUnbound}, {0x4CD0, movem_load_l}, {0x4E40, kTrap}, {0x4E43, kTrap},
    {0x4E4F, kTrap}, {0x4E50, fn<link>}, {0x4E58, fn<unlk>}, {0x4E60, fn<move_to_usp>}, {0x4E68, fn<move_from_usp>},
    {0x4E70, fn<reset>}, {0x4E71, fn<nop>}, {0x4E72, fn<stop>}, {0x4E73, fn<rte>}, {0x4E74, kUnbound},
    {0x4E75, fn<rts>}, {0x4E76, fn<trapv>}, {0x4E77, fn<rtr>}, {0x4E7A, kUnbound}, {0x4E90, jsr},
    {0x4EBA, fn<jsr_displ>}, {0x4EBB, jsr}, {0x4ED0, jmp}, {0x4EFA, jmp},
    {0x5040, addq_w}, {0x5048, fn<addq_an>}, {0x5848, fn<addq_4_an>}, {0x5888, fn<addq_4_an>}, {0x5288, fn<addq_an>},
    {0x5000, addq_b}, {0x5008, kUnbound}, {0x5080, addq_l}, {0x50C0, st}, {0x51C0, sf}, {0x52C0, scc}, {0x50C8, dbcc},
    {0x51C8, fn<dbf>}, {0x56C8, dbcc}, {0x5100, subq_b}, {0x5140, subq_w}, {0x5148, fn<subq_an>},
    {0x5948, fn<subq_4_an>}, {0x5988, fn<subq_4_an>}, {0x5180, subq_l},
    {0x6000, fn<bra_l>}, {0x6002, fn<bra_s>}, {0x6001, fn<bcc_bad>}, {0x6100, fn<bsr>}, {0x6101, fn<bsr>},
    {0x6102, fn<bsr>}, {0x6200, bcc_l}, {0x6202, bcc_s}, {0x6203, fn<bcc_bad>}, {0x6302, bcc_s},
    {0x6402, fn<bccc_s>}, {0x6502, fn<bcs_s>}, {0x6500, bcc_l}, {0x6602, fn<bne_s>}, {0x6600, fn<bne_l>},
    {0x6702, fn<beq_s>}, {0x6700, fn<beq_l>}, {0x6802, bcc_s}, {0x6902, bcc_s}, {0x6A02, fn<bpl_s>},
    {0x6B02, fn<bmi_s>}, {0x6C02, fn<bge_s>}, {0x6D02, fn<blt_s>}, {0x6E02, fn<bgt_s>}, {0x6F02, fn<ble_s>},
    {0x6F00, bcc_l}, {0x6FFF, fn<bcc_bad>},
    {0x7000, fn<moveq>}, {0x7EFF, fn<moveq>}, {0x7100, kUnbound},
    {0x8000, or_b_dn}, {0x8008, kUnbound}, {0x8040, or_w_dn}, {0x8080, or_l_dn}, {0x80C0, divu}, {0x8100, sbcd},
    {0x8108, sbcd}, {0x8110, or_b_ea}, {0x8140, or_w_ea}, {0x8180, or_l_ea}, {0x81C0, divs},
    {0x9000, sub_b_dn}, {0x9048, sub_w_dn}, {0x9088, sub_l_dn}, {0x90C0, sub_w_an}, {0x9100, fn<subx_b_r>},
    {0x9108, fn<subx_b_m>}, {0x9110, sub_b_ea}, {0x9140, fn<subx_w_r>}, {0x9148, fn<subx_w_m>}, {0x9150, sub_w_ea},
    {0x9180, fn<subx_l_r>}, {0x9188, fn<subx_l_m>}, {0x9190, sub_l_ea}, {0x91C0, sub_l_an},
    {0xA000, kLineA}, {0xAAA0, kLineA}, {0xAFFF, kLineA},
    {0xB000, fn<cmp_b_dn>}, {0xB028, fn<cmp_b_dan>}, {0xB010, cmp_b}, {0xB008, kUnbound}, {0xB040, fn<cmp_w_dn>},
    {0xB048, cmp_w}, {0xB080, fn<cmp_l_dn>}, {0xB088, cmp_l}, {0xB0C0, cmpa_w}, {0xB1C8, fn<cmpa_l_an>},
    {0xB1C0, cmpa_l}, {0xB100, eor_b}, {0xB108, fn<cmpm_b>}, {0xB140, eor_w}, {0xB148, fn<cmpm_w>},
    {0xB180, eor_l}, {0xB188, fn<cmpm_l>}, {0xB13C, kUnbound},
    {0xC000, and_b_dn}, {0xC040, and_w_dn}, {0xC080, fn<and_l_dn_dn>}, {0xC090, and_l_dn}, {0xC0C0, mulu},
    {0xC100, abcd}, {0xC108, abcd}, {0xC110, and_b_ea}, {0xC140, fn<exg_d>}, {0xC148, fn<exg_a>},
    {0xC150, and_w_ea}, {0xC188, fn<exg_ad>}, {0xC180, and_l_ea}, {0xC1C0, muls},
    {0xD000, fn<add_b_dn_dn>}, {0xD010, add_b_dn}, {0xD040, fn<add_w_dn_dn>}, {0xD048, add_w_dn},
    {0xD080, fn<add_l_dn_dn>}, {0xD088, add_l_dn}, {0xD0C0, fn<add_w_an_dn>}, {0xD0C8, add_w_an},
    {0xD1C0, fn<add_l_an_dn>}, {0xD1C8, add_l_an}, {0xD100, fn<addx_b_r>}, {0xD108, fn<addx_b_m>},
    {0xD110, add_b_ea}, {0xD140, fn<addx_w_r>}, {0xD148, fn<addx_w_m>}, {0xD150, add_w_ea}, {0xD180, fn<addx_l_r>},
    {0xD188, fn<addx_l_m>}, {0xD190, add_l_ea},
    {0xE008, fn<lsr_b_i>}, {0xE208, fn<lsr1_b>}, {0xE308, fn<lsl1_b>}, {0xE108, fn<lsl_b_i>}, {0xE048, fn<lsr_w_i>},
    {0xE248, fn<lsr1_w>}, {0xE348, fn<lsl1_w>}, {0xE148, fn<lsl_w_i>}, {0xE088, fn<lsr_l_i>}, {0xE288, fn<lsr1_l>},
    {0xE388, fn<lsl1_l>}, {0xE588, fn<lsl2_l>}, {0xE788, fn<lsl_l_i>}, {0xE028, fn<lsr_b_r>}, {0xE128, fn<lsl_b_r>},
    {0xE068, fn<lsr_w_r>}, {0xE0A8, fn<lsr_l_r>}, {0xE1A8, fn<lsl_l_r>}, {0xE000, fn<asr_b_i>}, {0xE100, fn<asl_b_i>},
    {0xE040, fn<asr_w_i>}, {0xE180, fn<asl_l_i>}, {0xE020, fn<asr_b_r>}, {0xE1A0, fn<asl_l_r>},
    {0xE010, fn<roxr_b_i>}, {0xE150, fn<roxl_w_i>}, {0xE030, fn<roxr_b_r>}, {0xE1B0, fn<roxl_l_r>},
    {0xE018, fn<ror_b_i>}, {0xE198, fn<rol_l_i>}, {0xE038, fn<ror_b_r>}, {0xE1B8, fn<rol_l_r>},
    {0xE0D0, asr_m}, {0xE1D0, asl_m}, {0xE2D0, lsr_m}, {0xE3D0, lsl_m}, {0xE4D0, roxr_m}, {0xE5D0, roxl_m},
    {0xE6D0, ror_m}, {0xE7D0, rol_m}, {0xE0C0, kUnbound}, {0xE0FA, kUnbound}, {0xE8C0, kUnbound},
    {0xF000, kLineF}, {0xFFFF, kLineF},
};

TEST_F(DecodeTable, SpotOpcodesRunTheirInstructionsHandler)
{
    for (const Spot& s : kSpots) {
        EXPECT_EQ(handler_table[s.opcode], s.op.for_opcode(s.opcode)) << std::hex << s.opcode;
        ThreadedPair want = s.op.threaded_for_opcode(s.opcode);
        ThreadedPair fast = fast_loop_entry(s.opcode);
        EXPECT_EQ(fast.main, want.main) << std::hex << s.opcode;
        EXPECT_EQ(fast.nested, want.nested) << std::hex << s.opcode;
    }
}

// A zero word is ORI.B #d8,D0, reached in the fast loop through the check for code that ran
// off the top of the address space.
TEST_F(DecodeTable, ZeroWordIsOriB)
{
    EXPECT_EQ(handler_table[0], ori_b.for_opcode(0));
    EXPECT_NE(fast_loop_entry(0).main, ori_b.threaded_for_opcode(0).main);
}

// FNV-1a, 64 bits.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const void* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001b3ull;
    }
};

// Which row binds each opcode, by the rows' names: a change to what any opcode decodes as
// changes this digest. It was taken when the table was checked, opcode by opcode, to bind the
// same handlers as the ordered pattern list it replaced.
TEST(DecodeTableDigest, EveryOpcodeDecodesAsBefore)
{
    std::vector<const char*> row_of(65536, nullptr);
    std::string fault = bind_rows(decode_table(), kUnbound, [&](uint16_t opcode, const Op&, const DecodeRow* row) {
        row_of[opcode] = row ? row->name : "illegal";
    });
    ASSERT_EQ(fault, "");
    Digest d;
    for (const char* name : row_of) d.add(name, std::strlen(name) + 1);
    EXPECT_EQ(d.h, 0xb7540a216f7f6fe3ull) << std::hex << d.h;
}

}  // namespace
