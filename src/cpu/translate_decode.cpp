// Decoding for the translator: the opcode patterns of the handled instructions, and their
// operands with the extension words read at translation time.
#include "cpu/translate_decode.h"

#include "cpu/bus.h"

namespace translate {
namespace {

// Reads extension words in order, never past the end of the page.
struct Cursor {
    uint32_t pos, limit;
    bool ok = true;
    uint32_t word()
    {
        if (pos + 2 > limit) {
            ok = false;
            return 0;
        }
        uint32_t w = peek_w(pos);
        pos += 2;
        return w;
    }
    uint32_t sword() { return static_cast<uint32_t>(static_cast<int16_t>(word())); }
};

// Which operand forms a position accepts.
enum Accept : unsigned {
    kAcceptDn = 1,
    kAcceptAn = 2,
    kAcceptMemAlter = 4,  // (An), (An)+, -(An), d16(An), abs.W, abs.L
    kAcceptPc = 8,        // d16(PC)
    kAcceptImm = 16,
    kAcceptControl = 32,  // (An), d16(An), abs.W, abs.L, d16(PC): LEA
};
constexpr unsigned kAcceptData = kAcceptDn | kAcceptMemAlter | kAcceptPc | kAcceptImm;
constexpr unsigned kAcceptAny = kAcceptData | kAcceptAn;
constexpr unsigned kAcceptDataAlter = kAcceptDn | kAcceptMemAlter;

// A brief extension word: index register, its size and an 8-bit displacement (added to base).
void brief(Cursor& c, Operand& out, uint32_t base)
{
    uint32_t w = c.word();
    out.index = static_cast<uint8_t>((w >> 12) & 15);
    out.index_long = (w & 0x800) != 0;
    out.value = base + static_cast<uint32_t>(static_cast<int8_t>(w & 0xFF));
}

// The operand of mode and register fields, its extension words read; false when the form is
// not one the translator takes here.
bool operand(unsigned mode, unsigned r, int size, unsigned accept, Cursor& c, Operand& out)
{
    out.reg = static_cast<uint8_t>(r);
    switch (mode) {
    case 0: out.form = Form::Dn; return (accept & kAcceptDn) != 0;
    case 1: out.form = Form::An; return (accept & kAcceptAn) != 0 && size != 1;
    case 2: out.form = Form::Ind; return (accept & (kAcceptMemAlter | kAcceptControl)) != 0;
    case 3: out.form = Form::PostInc; return (accept & kAcceptMemAlter) != 0;
    case 4: out.form = Form::PreDec; return (accept & kAcceptMemAlter) != 0;
    case 5:
        out.form = Form::Disp;
        out.value = c.sword();
        return c.ok && (accept & (kAcceptMemAlter | kAcceptControl)) != 0;
    case 6:
        out.form = Form::Index;
        brief(c, out, 0);
        return c.ok && (accept & (kAcceptMemAlter | kAcceptControl)) != 0;
    default: break;
    }
    switch (r) {
    case 0:
        out.form = Form::AbsW;
        out.value = c.sword();
        return c.ok && (accept & (kAcceptMemAlter | kAcceptControl)) != 0;
    case 1:
        out.form = Form::AbsL;
        out.value = c.word() << 16;
        out.value |= c.word();
        return c.ok && (accept & (kAcceptMemAlter | kAcceptControl)) != 0;
    case 2: {
        out.form = Form::PcDisp;
        uint32_t base = c.pos;
        out.value = base + c.sword();
        return c.ok && (accept & (kAcceptPc | kAcceptControl)) != 0;
    }
    case 3:
        out.form = Form::PcIndex;
        brief(c, out, c.pos);
        return c.ok && (accept & (kAcceptPc | kAcceptControl)) != 0;
    case 4:
        out.form = Form::Imm;
        if (size == 4) {
            out.value = c.word() << 16;
            out.value |= c.word();
        } else {
            out.value = c.word() & (size == 1 ? 0xFFu : 0xFFFFu);
        }
        return c.ok && (accept & kAcceptImm) != 0;
    default: return false;
    }
}

bool low_operand(uint16_t op, int size, unsigned accept, Cursor& c, Operand& out)
{
    return operand((op >> 3) & 7, op & 7, size, accept, c, out);
}

Operand data_register(unsigned r)
{
    Operand o;
    o.form = Form::Dn;
    o.reg = static_cast<uint8_t>(r);
    return o;
}

Operand address_register(unsigned r)
{
    Operand o;
    o.form = Form::An;
    o.reg = static_cast<uint8_t>(r);
    return o;
}

Operand immediate(uint32_t v)
{
    Operand o;
    o.form = Form::Imm;
    o.value = v;
    return o;
}

// A register list in the order of -(An), bit 0 for A7 and bit 15 for D0, in the usual order.
uint32_t reverse_list(uint32_t list)
{
    uint32_t out = 0;
    for (int i = 0; i < 16; ++i)
        if (list & (1u << i)) out |= 1u << (15 - i);
    return out;
}

// The size field of most instructions (bits 7-6): 0 byte, 1 word, 2 long; 3 is none.
int size_field(uint16_t op)
{
    static constexpr int kSizes[4] = {1, 2, 4, 0};
    return kSizes[(op >> 6) & 3];
}

// The flags each kind reads (besides the conditions of Bcc, DBcc and Scc).
uint8_t flags_read(Kind k)
{
    switch (k) {
    case Kind::Roxl:
    case Kind::Roxr: return kFlagsX;
    case Kind::AddX:
    case Kind::SubX:
    case Kind::NegX: return kFlagsX | kFlagsNZ;  // Z survives a zero result
    case Kind::Btst:
    case Kind::Bchg:
    case Kind::Bclr:
    case Kind::Bset: return kFlagsNZ;  // N survives
    default: return 0;
    }
}

// The flags each kind sets.
uint8_t flags_written(Kind k)
{
    switch (k) {
    case Kind::Add:
    case Kind::Sub:
    case Kind::Neg:
    case Kind::Lsl:
    case Kind::Lsr:
    case Kind::Asl:
    case Kind::Asr:
    case Kind::Roxl:
    case Kind::Roxr:
    case Kind::AddX:
    case Kind::SubX:
    case Kind::NegX: return kFlagsAll;
    case Kind::Btst:
    case Kind::Bchg:
    case Kind::Bclr:
    case Kind::Bset:  // Z only, N kept
    case Kind::Exg:
    case Kind::Pea:
    case Kind::MovemSave:
    case Kind::MovemLoad:
    case Kind::Link:
    case Kind::Unlk:
    case Kind::MoveA:
    case Kind::AddA:
    case Kind::SubA:
    case Kind::Lea:
    case Kind::Scc:
    case Kind::Bcc:
    case Kind::DBcc:
    case Kind::Bsr:
    case Kind::Jsr:
    case Kind::Jmp:
    case Kind::Rts: return 0;
    default: return kFlagsNZ | kFlagsCV;
    }
}

// BTST, BCHG, BCLR, BSET with the bit number in Dn (bits 11-9) or in the low byte of the
// word after the opcode: on a data register all 32 bits, on memory a byte. BTST also reads
// the PC-relative forms; the immediate destination of BTST Dn is left to the interpreter.
bool decode_bit(uint16_t op, bool dynamic, Cursor& c, Insn& in)
{
    static constexpr Kind kKinds[4] = {Kind::Btst, Kind::Bchg, Kind::Bclr, Kind::Bset};
    in.kind = kKinds[(op >> 6) & 3];
    int size = ((op >> 3) & 7) == 0 ? 4 : 1;
    in.size = static_cast<uint8_t>(size);
    if (dynamic) in.src = data_register((op >> 9) & 7);
    else in.src = immediate(c.word() & 0xFF);
    unsigned accept = kAcceptDataAlter | (in.kind == Kind::Btst ? unsigned{kAcceptPc} : 0u);
    return low_operand(op, size, accept, c, in.dst);
}

bool decode_line0(uint16_t op, Cursor& c, Insn& in)
{
    // ORI, ANDI, SUBI, ADDI, EORI, CMPI to a data-alterable operand (not to CCR or SR), and
    // the bit operations (MOVEP, their An form, is left to the interpreter).
    if (op & 0x100) return decode_bit(op, true, c, in);
    static constexpr Kind kKinds[8] = {Kind::Or, Kind::And, Kind::Sub, Kind::Add, Kind::Tst, Kind::Eor, Kind::Cmp,
                                       Kind::Tst};
    unsigned which = (op >> 9) & 7;
    if (which == 4) return decode_bit(op, false, c, in);
    if (which == 7) return false;
    int size = size_field(op);
    if (!size) return false;
    in.kind = kKinds[which];
    in.size = static_cast<uint8_t>(size);
    Operand imm;
    if (!operand(7, 4, size, kAcceptImm, c, imm)) return false;
    in.src = imm;
    return low_operand(op, size, kAcceptDataAlter, c, in.dst);
}

bool decode_move(uint16_t op, Cursor& c, Insn& in)
{
    static constexpr int kSizes[4] = {0, 1, 4, 2};
    int size = kSizes[(op >> 12) & 3];
    in.size = static_cast<uint8_t>(size);
    unsigned dmode = (op >> 6) & 7, dreg = (op >> 9) & 7;
    if (!low_operand(op, size, kAcceptAny, c, in.src)) return false;
    if (dmode == 1) {
        if (size == 1) return false;
        in.kind = Kind::MoveA;
        in.dst = address_register(dreg);
        return true;
    }
    in.kind = Kind::Move;
    return operand(dmode, dreg, size, kAcceptDataAlter, c, in.dst);
}

bool decode_quick_line(uint16_t op, Cursor& c, Insn& in)
{
    int size = size_field(op);
    if (!size) {
        unsigned mode = (op >> 3) & 7;
        in.cond = static_cast<uint8_t>((op >> 8) & 15);
        if (mode == 1) {  // DBcc Dn,label
            uint32_t base = c.pos;
            in.target = base + c.sword();
            in.kind = Kind::DBcc;
            in.dst = data_register(op & 7);
            in.size = 2;
            return c.ok;
        }
        in.kind = Kind::Scc;
        in.size = 1;
        return low_operand(op, 1, kAcceptDataAlter, c, in.dst);
    }
    uint32_t data = (((op >> 9) - 1u) & 7u) + 1u;
    in.src = immediate(data);
    in.size = static_cast<uint8_t>(size);
    bool sub = (op & 0x100) != 0;
    if (((op >> 3) & 7) == 1) {
        // To an address register: all 32 bits, no flags, whatever the size (not for bytes).
        if (size == 1) return false;
        in.kind = sub ? Kind::SubA : Kind::AddA;
        in.size = 4;
        in.dst = address_register(op & 7);
        return true;
    }
    in.kind = sub ? Kind::Sub : Kind::Add;
    return low_operand(op, size, kAcceptDataAlter, c, in.dst);
}

bool decode_branch(uint16_t op, Cursor& c, Insn& in)
{
    unsigned cond = (op >> 8) & 15;
    uint32_t base = c.pos;
    int32_t disp = static_cast<int8_t>(op & 0xFF);
    if (disp == 0) disp = static_cast<int16_t>(c.word());
    in.kind = cond == 1 ? Kind::Bsr : Kind::Bcc;
    in.cond = static_cast<uint8_t>(cond);
    in.target = base + static_cast<uint32_t>(disp);
    return c.ok;
}

// MOVEM <list>,<ea> (bit 10 clear) and MOVEM <ea>,<list>: the list word first, then the
// operand's extension words. A store takes the control forms and -(An), whose list is read
// backwards (bit 0 names A7); a load the control forms and (An)+. An empty list is left to the
// interpreter.
bool decode_movem(uint16_t op, Cursor& c, Insn& in)
{
    bool load = (op & 0x400) != 0;
    in.kind = load ? Kind::MovemLoad : Kind::MovemSave;
    in.size = (op & 0x40) ? 4 : 2;
    uint32_t list = c.word();
    Operand& o = load ? in.src : in.dst;
    if (!low_operand(op, in.size, kAcceptMemAlter | (load ? unsigned{kAcceptPc} : 0u), c, o)) return false;
    if (o.form == (load ? Form::PreDec : Form::PostInc)) return false;
    if (o.form == Form::PreDec) list = reverse_list(list);
    in.list = static_cast<uint16_t>(list);
    return list != 0;
}

bool decode_line4(uint16_t op, Cursor& c, Insn& in)
{
    if (op == 0x4E75) {
        in.kind = Kind::Rts;
        return true;
    }
    if ((op & 0xFF80) == 0x4E80) {  // JSR, JMP <ea>
        in.kind = (op & 0x40) ? Kind::Jmp : Kind::Jsr;
        if (!low_operand(op, 4, kAcceptControl, c, in.src)) return false;
        // A fixed target is checked here: an odd one is the interpreter's address error.
        if (in.src.form == Form::AbsW || in.src.form == Form::AbsL || in.src.form == Form::PcDisp) {
            in.target = in.src.value;
            if ((in.target & 1) || in.target >= kSpaceSize) return false;
        }
        return true;
    }
    if ((op & 0xF1C0) == 0x41C0) {  // LEA <ea>,An
        in.kind = Kind::Lea;
        in.size = 4;
        in.dst = address_register((op >> 9) & 7);
        return low_operand(op, 4, kAcceptControl, c, in.src);
    }
    if ((op & 0xFFF8) == 0x4840) {  // SWAP Dn
        in.kind = Kind::Swap;
        in.dst = data_register(op & 7);
        return true;
    }
    if ((op & 0xFFF8) == 0x4880 || (op & 0xFFF8) == 0x48C0) {  // EXT.W, EXT.L
        bool to_long = (op & 0x40) != 0;
        in.kind = to_long ? Kind::ExtL : Kind::ExtW;
        in.size = to_long ? 4 : 2;
        in.dst = data_register(op & 7);
        return true;
    }
    if ((op & 0xFB80) == 0x4880) return decode_movem(op, c, in);
    if ((op & 0xFFC0) == 0x4840) {  // PEA <ea>
        in.kind = Kind::Pea;
        return low_operand(op, 4, kAcceptControl, c, in.src);
    }
    if ((op & 0xFFF0) == 0x4E50) {  // LINK An,#d16; UNLK An
        in.dst = address_register(op & 7);
        if (op & 8) {
            in.kind = Kind::Unlk;
            return true;
        }
        in.kind = Kind::Link;
        in.src = immediate(c.sword());
        return true;
    }
    if ((op & 0xFFC0) == 0x4AC0) {  // TAS <ea> (0x4AFC, ILLEGAL, has the immediate form)
        in.kind = Kind::Tas;
        in.size = 1;
        return low_operand(op, 1, kAcceptDataAlter, c, in.dst);
    }
    int size = size_field(op);
    if (!size) return false;
    in.size = static_cast<uint8_t>(size);
    if ((op & 0xFF00) == 0x4000) {  // NEGX
        in.kind = Kind::NegX;
        return low_operand(op, size, kAcceptDataAlter, c, in.dst);
    }
    if ((op & 0xFF00) == 0x4A00) {  // TST
        in.kind = Kind::Tst;
        return low_operand(op, size, kAcceptDataAlter, c, in.dst);
    }
    if ((op & 0xFF00) == 0x4200) {  // CLR
        in.kind = Kind::Clr;
        return low_operand(op, size, kAcceptDataAlter, c, in.dst);
    }
    if ((op & 0xFF00) == 0x4400 || (op & 0xFF00) == 0x4600) {  // NEG, NOT
        in.kind = (op & 0x0200) ? Kind::Not : Kind::Neg;
        return low_operand(op, size, kAcceptDataAlter, c, in.dst);
    }
    return false;
}

// The forms of Dn,<ea> with a register pair: ADDX, SUBX Dy,Dx and -(Ay),-(Ax); CMPM
// (Ay)+,(Ax)+; EXG. ABCD and SBCD are left to the interpreter.
bool decode_register_pair(uint16_t op, Insn& in)
{
    unsigned line = op >> 12, opmode = (op >> 6) & 7, rx = (op >> 9) & 7, ry = op & 7;
    bool memory = (op & 8) != 0;
    in.size = static_cast<uint8_t>(1 << (opmode & 3));
    auto pair = [&](Form f) {
        in.src.form = in.dst.form = f;
        in.src.reg = static_cast<uint8_t>(ry);
        in.dst.reg = static_cast<uint8_t>(rx);
        return true;
    };
    if (line == 0xD || line == 0x9) {
        in.kind = line == 0xD ? Kind::AddX : Kind::SubX;
        return pair(memory ? Form::PreDec : Form::Dn);
    }
    if (line == 0xB) {
        in.kind = Kind::Cmp;
        return pair(Form::PostInc);
    }
    if (line != 0xC || opmode == 4) return false;
    in.kind = Kind::Exg;
    in.size = 4;
    if (opmode == 5) {
        in.src = memory ? address_register(rx) : data_register(rx);
        in.dst = memory ? address_register(ry) : data_register(ry);
        return true;
    }
    in.src = data_register(rx);
    in.dst = address_register(ry);
    return memory;
}

// ADD, SUB, AND, OR (lines D, 9, C, 8) and CMP, CMPA, EOR (line B).
bool decode_arith(uint16_t op, Cursor& c, Insn& in)
{
    unsigned line = op >> 12;
    unsigned opmode = (op >> 6) & 7;
    unsigned rn = (op >> 9) & 7;
    bool logic = line == 0xC || line == 0x8;
    if (opmode == 3 || opmode == 7) {  // ADDA, SUBA, CMPA; MULU, MULS (line C), DIVU, DIVS (line 8)
        if (logic) {
            if (line == 0xC) in.kind = opmode == 3 ? Kind::Mulu : Kind::Muls;
            else in.kind = opmode == 3 ? Kind::Divu : Kind::Divs;
            in.size = 2;
            in.dst = data_register(rn);
            return low_operand(op, 2, kAcceptData, c, in.src);
        }
        int size = opmode == 3 ? 2 : 4;
        in.kind = line == 0xD ? Kind::AddA : line == 0x9 ? Kind::SubA : Kind::CmpA;
        in.size = static_cast<uint8_t>(size);
        in.dst = address_register(rn);
        return low_operand(op, size, kAcceptAny, c, in.src);
    }
    int size = 1 << (opmode & 3);
    in.size = static_cast<uint8_t>(size);
    Kind k = line == 0xD ? Kind::Add : line == 0x9 ? Kind::Sub : line == 0xC ? Kind::And : line == 0x8 ? Kind::Or : Kind::Cmp;
    if (!(opmode & 4)) {  // <ea>,Dn
        in.kind = k;
        in.dst = data_register(rn);
        return low_operand(op, size, logic ? kAcceptData : kAcceptAny, c, in.src);
    }
    // Dn,<ea>: to memory only, and on line B the EOR that also goes to a data register. The
    // register forms are ADDX and SUBX, EXG, CMPM and ABCD and the like.
    if (((op >> 3) & 7) <= 1 && !(line == 0xB && !(op & 8))) return decode_register_pair(op, in);
    in.src = data_register(rn);
    if (line == 0xB) {
        in.kind = Kind::Eor;
        return low_operand(op, size, kAcceptDataAlter, c, in.dst);
    }
    in.kind = k;
    return low_operand(op, size, kAcceptMemAlter, c, in.dst);
}

// The shifts and rotates of a data register, by an immediate count 1-8 or by a register (the
// memory forms are left to the interpreter).
bool decode_shift(uint16_t op, Insn& in)
{
    int size = size_field(op);
    if (!size) return false;
    static constexpr Kind kRight[4] = {Kind::Asr, Kind::Lsr, Kind::Roxr, Kind::Ror};
    static constexpr Kind kLeft[4] = {Kind::Asl, Kind::Lsl, Kind::Roxl, Kind::Rol};
    unsigned type = (op >> 3) & 3;
    in.kind = (op & 0x100) ? kLeft[type] : kRight[type];
    in.size = static_cast<uint8_t>(size);
    if (op & 0x20) in.src = data_register((op >> 9) & 7);
    else in.count = static_cast<uint8_t>((((op >> 9) - 1u) & 7u) + 1u);
    in.dst = data_register(op & 7);
    return true;
}

bool decode_kind(uint16_t op, Cursor& c, Insn& in)
{
    switch (op >> 12) {
    case 0x0: return decode_line0(op, c, in);
    case 0x1:
    case 0x2:
    case 0x3: return decode_move(op, c, in);
    case 0x4: return decode_line4(op, c, in);
    case 0x5: return decode_quick_line(op, c, in);
    case 0x6: return decode_branch(op, c, in);
    case 0x7:
        if (op & 0x100) return false;
        in.kind = Kind::Move;
        in.size = 4;
        in.src = immediate(static_cast<uint32_t>(static_cast<int8_t>(op & 0xFF)));
        in.dst = data_register((op >> 9) & 7);
        return true;
    case 0x8:
    case 0x9:
    case 0xB:
    case 0xC:
    case 0xD: return decode_arith(op, c, in);
    case 0xE: return decode_shift(op, in);
    default: return false;
    }
}

}  // namespace

bool decode(uint32_t address, uint32_t limit, Insn& out)
{
    if (address + 2 > limit) return false;
    Insn in;
    in.address = address;
    Cursor c{address + 2, limit};
    uint16_t op = peek_w(address);
    if (!decode_kind(op, c, in) || !c.ok) return false;
    in.next = c.pos;
    in.writes = flags_written(in.kind);
    in.reads = flags_read(in.kind);
    // A register count of 0 leaves X.
    if (in.src.form == Form::Dn && (in.kind == Kind::Lsl || in.kind == Kind::Lsr || in.kind == Kind::Asl ||
                                    in.kind == Kind::Asr))
        in.writes = kFlagsNZ | kFlagsCV;
    if (in.kind == Kind::Bcc || in.kind == Kind::DBcc || in.kind == Kind::Scc || in.kind == Kind::Bsr) {
        // The branch leaves the address space or goes to an odd address: the interpreter
        // deals with that (the address error it raises).
        if (in.kind != Kind::Scc && ((in.target & 1) || in.target >= kSpaceSize)) return false;
        in.reads = (in.cond >= 2) ? (kFlagsNZ | kFlagsCV) : 0;
    }
    out = in;
    return true;
}

}  // namespace translate
