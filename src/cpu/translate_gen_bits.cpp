// The bit instructions (BTST, BCHG, BCLR, BSET) and TAS, with the operand in eax. A data
// register is a 32-bit operand, its bit number taken modulo 32; a byte of memory takes it
// modulo 8.
#include "cpu/translate_gen.h"

#if defined(__x86_64__)

namespace translate {

using namespace Xbyak::util;

void BlockGen::bit_op(const Insn& in, uint8_t live)
{
    and_(ecx, in.size == 4 ? 31 : 7);
    bt(eax, ecx);
    setnc(r8b);  // Z: the bit was clear
    if (in.kind == Kind::Btst) {
        if (live & kFlagsNZ) store_z();
        return;
    }
    if (in.kind == Kind::Bchg) btc(eax, ecx);
    else if (in.kind == Kind::Bclr) btr(eax, ecx);
    else bts(eax, ecx);
    store(in.dst, in.size);
    if (live & kFlagsNZ) store_z();
}

// TAS: N and Z of the byte as it was, V and C cleared, then its bit 7 set. On the QL it is an
// ordinary read and write of the byte (on ROM, which drops the write, the interpreter runs it).
void BlockGen::tas(const Insn& in, uint8_t live)
{
    if (live & kFlagsNZ) set_nz(1);
    or_(eax, 0x80);
    store(in.dst, 1);
    if (live & kFlagsCV) clear_cv();
}

}  // namespace translate

#endif
