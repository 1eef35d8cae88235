// The status register, the condition codes and the user stack pointer: MOVE to and from SR,
// MOVE to CCR, MOVE USP, ANDI/ORI/EORI to CCR and to SR.
//
// The instructions that can change the system byte or the user stack pointer are privileged.
// The 68000 checks the privilege when it decodes the opcode: in user mode nothing of the
// instruction happens (no operand is read, no address register stepped) and the frame holds
// the address of the opcode.
#include "cpu/ea.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"

namespace {

// MOVE <ea>,SR
struct MoveToSr {
    template <int F> static void run()
    {
        if (!cpu.supervisor) {
            privilege_violation();
            return;
        }
        PutSR(static_cast<uint16_t>(ea_read<Word, F>(cpu.code & 7)));
    }
};

// MOVE SR,<ea>: not privileged on the 68000. A plain store, like MOVE.
struct MoveFromSr {
    template <int F> static void run() { ea_write<Word, F>(cpu.code & 7, GetSR()); }
};

// MOVE <ea>,CCR: a word source whose low five bits become X, N, Z, V, C.
struct MoveToCcr {
    template <int F> static void run() { set_ccr(static_cast<uint16_t>(ea_read<Word, F>(cpu.code & 7))); }
};

// The immediate word of ANDI/ORI/EORI to CCR and SR.
inline uint16_t immediate() { return fetch_word(); }

}  // namespace

const Op move_to_sr = on_ea(forms<MoveToSr, kDataForms>);
const Op move_from_sr = on_ea(forms<MoveFromSr, kDataWriteForms>);
const Op move_to_ccr = on_ea(forms<MoveToCcr, kDataForms>);

// The CCR forms combine the five flags with bits 4-0; the high byte of the word is ignored.
void andi_to_ccr() { set_ccr(GetSR() & immediate()); }
void ori_to_ccr() { set_ccr(GetSR() | immediate()); }
void eori_to_ccr() { set_ccr(GetSR() ^ immediate()); }

void andi_to_sr()
{
    if (!cpu.supervisor) return privilege_violation();
    PutSR(GetSR() & immediate());
}

void ori_to_sr()
{
    if (!cpu.supervisor) return privilege_violation();
    PutSR(GetSR() | immediate());
}

void eori_to_sr()
{
    if (!cpu.supervisor) return privilege_violation();
    PutSR(GetSR() ^ immediate());
}

// MOVE An,USP and MOVE USP,An. In supervisor mode the user stack pointer is the one kept
// aside in usp.
void move_to_usp()
{
    if (!cpu.supervisor) return privilege_violation();
    cpu.usp = cpu.reg[8 + (cpu.code & 7)];
}

void move_from_usp()
{
    if (!cpu.supervisor) return privilege_violation();
    cpu.reg[8 + (cpu.code & 7)] = cpu.usp;
}
