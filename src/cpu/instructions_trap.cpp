// TRAP, TRAPV, CHK: the instructions that raise an exception on purpose. The frame holds the
// address of the next instruction.
#include "cpu/ea.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"

namespace {

// CHK <ea>,Dn: the word in Dn against 0 and the word bound, both signed. The manual leaves Z,
// V and C undefined; the 68000 clears V and C and sets Z from Dn, and N tells a negative Dn
// (N = 1) from one above the bound (N = 0).
struct Chk {
    template <int F> static void run()
    {
        int32_t bound = static_cast<int16_t>(ea_read<Word, F>(cpu.code & 7));
        int32_t v = static_cast<int16_t>(cpu.dreg((cpu.code >> 9) & 7));
        cpu.set_nz_result(v);
        cpu.set_cv(false, false);
        if (v < 0 || v > bound) cpu.raise_exception(6);
    }
};

}  // namespace

const Op chk = on_ea(forms<Chk, kDataForms>);

// TRAP #n: vector 32 + n. TRAP #0 to #3 have rows of their own, where the system's calls are
// served; this is every other TRAP.
void trap() { cpu.raise_exception(32 + (cpu.code & 15)); }

void trapv()
{
    if (cpu.cvx.overflow) cpu.raise_exception(7);
}
