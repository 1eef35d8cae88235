// LEA, PEA, LINK, UNLK: effective addresses and stack frames. None of them changes a flag.
#include "cpu/ea.h"
#include "cpu/handlers.h"
#include "cpu/stack.h"

namespace {

// LEA <ea>,An
struct Lea {
    template <int F> static void run() { cpu.set_areg((cpu.code >> 9) & 7, ea_address<Long, F>(cpu.code & 7)); }
};

// PEA <ea>: the address is computed before A7 moves, so PEA (A7) pushes the old A7.
struct Pea {
    template <int F> static void run() { push_long(ea_address<Long, F>(cpu.code & 7)); }
};

}  // namespace

const Op lea = on_ea(forms<Lea, kControlForms>);
const Op pea = on_ea(forms<Pea, kControlForms>);

// LINK An,#d16: push An, An = A7, A7 += d16. LINK A7 pushes A7 as it was before the push.
void link()
{
    int r = cpu.code & 7;
    uint32_t d = static_cast<uint32_t>(static_cast<int16_t>(fetch_word()));
    uint32_t saved = cpu.areg(r);
    uint32_t sp = cpu.areg(7) - 4;
    WriteLong(sp, saved);
    cpu.set_areg(r, sp);
    cpu.set_areg(7, sp + d);
}

// UNLK An: A7 = An + 4, An = the long at the old An. UNLK A7 leaves A7 = the long it pointed at.
void unlk()
{
    int r = cpu.code & 7;
    uint32_t frame = cpu.areg(r);
    uint32_t saved = ReadLong(frame);
    cpu.set_areg(7, frame + 4);
    cpu.set_areg(r, saved);
}
