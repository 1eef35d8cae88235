// MOVEP: a data register to or from alternate bytes of memory, most significant byte first.
//
// It was made for 8-bit peripherals on one half of the 16-bit bus, so every byte is a bus
// access of its own and MOVEP works on the I/O page as on RAM.
#include "cpu/ea.h"
#include "cpu/handlers.h"

namespace {

// d16(Ay): Ay in bits 2-0, then the displacement word.
inline uint32_t movep_address() { return cpu.areg(cpu.code & 7) + static_cast<uint32_t>(static_cast<int16_t>(fetch_word())); }

inline int movep_dreg() { return (cpu.code >> 9) & 7; }

// Memory to Dx: the word form changes only the low word of Dx.
template <class S> void movep_mr()
{
    uint32_t a = movep_address();
    uint32_t v = 0;
    for (int i = 0; i < S::bytes; ++i) v = (v << 8) | ReadByte(a + 2 * static_cast<uint32_t>(i));
    set_dreg<S>(movep_dreg(), v);
}

// Dx to memory; the bytes in between are left alone.
template <class S> void movep_rm()
{
    uint32_t a = movep_address();
    uint32_t v = cpu.dreg(movep_dreg());
    for (int i = 0; i < S::bytes; ++i) WriteByte(a + 2 * static_cast<uint32_t>(i), v >> (8 * (S::bytes - 1 - i)));
}

}  // namespace

void movep_w_mr() { movep_mr<Word>(); }
void movep_l_mr() { movep_mr<Long>(); }
void movep_w_rm() { movep_rm<Word>(); }
void movep_l_rm() { movep_rm<Long>(); }
