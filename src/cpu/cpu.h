// The emulated 68000's registers and flags.
//
// The condition codes, S and T live in separate bytes; the status register word exists only
// while GetSR and PutSR assemble or split it. Any non-zero flag byte counts as set.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

using Handler = void (*)();

// C, X and V: one byte each, 0 or 1. The byte is an enumeration rather than a char type, so
// that a flag store cannot alias other state (handlers keep pc and the budget in registers
// across their flag updates), and rather than a bool, whose stores g++ follows with a second
// instruction that clips the byte it has just set from the host's own flag.
struct Flag {
    enum class Bit : uint8_t { clear = 0, set = 1 };
    Bit bit;
    Flag& operator=(bool b)
    {
        bit = static_cast<Bit>(b);
        return *this;
    }
    operator bool() const { return bit != Bit::clear; }  // NOLINT: reads as the flag it is
};

// C, V and X share one aligned four-byte word, in that order and with a spare byte, so that an
// instruction that sets two or three of them does it with one store (set_cv, set_cvx) instead
// of one store per flag: handlers that set every flag are limited by how many stores the host
// can retire, more than by the work of computing them. Each flag still reads and writes as a
// variable of its own.
struct alignas(4) CarryFlags {
    Flag carry, overflow, xflag;
    uint8_t spare;
};
static_assert(std::endian::native == std::endian::little, "the flag word is laid out for a little-endian host");

// The whole state of the processor. There is one, `cpu`, a static object: the handlers reach
// every member at a fixed address, with no pointer to load first.
struct alignas(64) Cpu {
    int32_t reg[16];   // D0-D7, A0-A7; reg[15] is always the active stack pointer
    uint16_t* pc;      // host address of the next instruction word in the image
    // N and Z are worked out when they are read, from the last result that set them: its
    // value, sign-extended to 64 bits. N is the sign of that value and Z that its low 32 bits
    // are zero, so that an instruction sets both with one store of its result. Bit 63 and the
    // low 32 bits are independent, so every combination can be held (MOVE to CCR may set N
    // and Z together).
    int64_t nz_result = 1;
    CarryFlags cvx;
    uint16_t code;     // opcode word of the instruction being executed
    int budget;        // instructions left in the chunk
    int saved_budget;  // the budget while it is cut (see cut_budget)
    // Set while there is work for the slow path after the budget is cut: it restores
    // saved_budget. This and pendingInterrupt are volatile, so that every test of them reads
    // memory: the loops test them after calls into host code that may have changed them.
    volatile uint8_t extraFlag;
    volatile int8_t pendingInterrupt;  // interrupt level requested, or 0
    int16_t exception;  // vector number to take after the current instruction, or 0
    int32_t usp, ssp;   // the inactive stack pointer (the active one is in reg[15])
    uint8_t supervisor, trace;
    int8_t iMask;
    uint8_t doTrace;    // a trace exception is due after the current instruction
    uint8_t stopped;    // STOP executed, waiting for an interrupt
    // What the address-error frame records of the faulting access.
    int32_t badAddress;
    uint8_t badCodeAddress;  // the access was an instruction fetch
    int16_t readOrWrite;
    int tracetrap;

    // Every register and flag as after power-up, before the reset vectors are read: supervisor
    // mode, interrupts masked, nothing pending (tests start each case from here).
    void reset();

    uint32_t dreg(int r) const { return static_cast<uint32_t>(reg[r]); }
    uint32_t areg(int r) const { return static_cast<uint32_t>(reg[8 + r]); }
    void set_areg(int r, uint32_t v) { reg[8 + r] = static_cast<int32_t>(v); }

    bool negative_flag() const { return nz_result < 0; }
    bool zero_flag() const { return static_cast<uint32_t>(nz_result) == 0; }
    // N and Z from a result, given as a signed value of its own size.
    void set_nz_result(int32_t r) { nz_result = r; }
    void set_nz_flags(bool n, bool z) { nz_result = (n ? INT64_MIN : 0) | (z ? 0 : 1); }
    void set_zero_flag(bool z) { set_nz_flags(negative_flag(), z); }

    // C and V in one store, X unchanged.
    void set_cv(bool c, bool v)
    {
        uint16_t w = static_cast<uint16_t>(static_cast<unsigned>(c) | static_cast<unsigned>(v) << 8);
        std::memcpy(&cvx, &w, sizeof w);
    }
    // C and V, and X = C, in one store.
    void set_cvx(bool c, bool v)
    {
        uint32_t w = static_cast<uint32_t>(c) | static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(c) << 16;
        std::memcpy(&cvx, &w, sizeof w);
    }
    // C and V, and X = C as well when SetX (SUB, NEG and the shifts through X set X; CMP and
    // the rotates leave it).
    template <bool SetX> void set_cv_maybe_x(bool c, bool v)
    {
        if constexpr (SetX) set_cvx(c, v);
        else set_cv(c, v);
    }

    // Cutting the budget is how any code leaves the fast path: the running instruction
    // finishes, then the execution loop falls into its slow path where the budget is restored.
    void cut_budget()
    {
        extraFlag = 1;
        saved_budget = budget;
        budget = 0;
    }

    // Requests exception `vector`; it is taken after the current instruction.
    void raise_exception(int vector)
    {
        exception = static_cast<int16_t>(vector);
        cut_budget();
    }

    // Ends the chunk at once, with nothing left to process (STOP, halted processor).
    void end_chunk()
    {
        budget = 0;
        saved_budget = 0;
    }
};

extern Cpu cpu;

// Set by the 20 ms timer's signal handler, so it stays a variable of its own that the handler
// can write: a volatile int, which the handler stores in one go.
extern volatile int doPoll;
