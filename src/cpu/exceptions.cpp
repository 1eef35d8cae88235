// Processor state, the status register, exceptions, interrupts, trace and reset.
//
// An exception is never taken in the middle of an instruction: whoever raises it records the
// vector and cuts the budget, the instruction runs to its end, and the frame is built here,
// in the slow path of the execution loop.
#include "cpu/exceptions.h"

#include <cstdio>

#include "cpu/bus.h"
#include "cpu/hooks.h"


uint16_t GetSR()
{
    uint16_t sr = static_cast<uint16_t>(cpu.iMask << 8);
    if (cpu.trace) sr |= 0x8000;
    if (cpu.supervisor) sr |= 0x2000;
    if (cpu.cvx.xflag) sr |= 0x10;
    if (cpu.negative_flag()) sr |= 8;
    if (cpu.zero_flag()) sr |= 4;
    if (cpu.cvx.overflow) sr |= 2;
    if (cpu.cvx.carry) sr |= 1;
    return sr;
}

void set_ccr(uint16_t ccr)
{
    cpu.cvx.xflag = (ccr >> 4) & 1;
    cpu.set_nz_flags((ccr >> 3) & 1, (ccr >> 2) & 1);
    cpu.cvx.overflow = (ccr >> 1) & 1;
    cpu.cvx.carry = ccr & 1;
}

// Switches A7 between the two stack pointers when S changes.
static void swap_stacks(bool to_supervisor)
{
    if (to_supervisor) {
        cpu.usp = cpu.reg[15];
        cpu.reg[15] = cpu.ssp;
    } else {
        cpu.ssp = cpu.reg[15];
        cpu.reg[15] = cpu.usp;
    }
}

void PutSR(uint16_t sr)
{
    uint8_t was_supervisor = cpu.supervisor;
    cpu.trace = (sr >> 15) & 1;
    cpu.extraFlag = (cpu.doTrace || cpu.trace || cpu.exception) ? 1 : 0;
    if (cpu.extraFlag) {
        cpu.saved_budget = cpu.budget;
        cpu.budget = 0;
    }
    cpu.supervisor = (sr >> 13) & 1;
    set_ccr(sr);
    cpu.iMask = static_cast<int8_t>((sr >> 8) & 7);
    if (cpu.supervisor != was_supervisor) swap_stacks(cpu.supervisor);
    ProcessInterrupts();
}

void raise_address_error(uint32_t addr)
{
    cpu.readOrWrite = 16;
    cpu.badAddress = static_cast<int32_t>(addr);
    cpu.badCodeAddress = 1;
    cpu.raise_exception(3);
}

void SetPC(uint32_t addr)
{
    if (addr & 1) {
        raise_address_error(addr);
        return;
    }
    cpu.pc = host_pc(addr);
}

void SetPCX(int vector)
{
    uint32_t target = peek_l(static_cast<uint32_t>(vector) * 4) & kAddressMask;
    cpu.pc = host_pc(target);
    if (target & 1) raise_address_error(target);
}

// The 68000 takes the exception when it decodes the opcode, so the frame holds the opcode's
// own address.
void illegal_instruction()
{
    --cpu.pc;
    cpu.raise_exception(4);
}

void privilege_violation()
{
    // The 68000 checks the privilege when it decodes the opcode: nothing of the instruction
    // is done and the frame holds the address of the opcode.
    --cpu.pc;
    cpu.raise_exception(8);
}

static void push_frame(uint32_t pc_value, uint16_t sr)
{
    cpu.reg[15] -= 6;
    WriteWord(static_cast<uint32_t>(cpu.reg[15]), sr);
    WriteLong(static_cast<uint32_t>(cpu.reg[15]) + 2, pc_value);
}

static void enter_supervisor_stack()
{
    if (!cpu.supervisor) {
        cpu.usp = cpu.reg[15];
        cpu.reg[15] = cpu.ssp;
    }
}

void ProcessInterrupts()
{
    int level = cpu.pendingInterrupt;
    if (cpu.exception || cpu.doTrace) return;
    if (level != 7 && level <= cpu.iMask) return;
    uint16_t sr = GetSR();
    enter_supervisor_stack();
    if (cpu.tracetrap) ExceptionIn(24 + level);
    push_frame(pc_address(), sr);
    SetPCX(24 + level);
    cpu.supervisor = 1;
    cpu.iMask = static_cast<int8_t>(level);
    cpu.pendingInterrupt = 0;
    cpu.trace = 0;
    cpu.stopped = 0;
    cpu.extraFlag = 0;
}

// The trace frame: the program counter of the next instruction, SR still showing T.
static void trace_frame(bool from_instruction)
{
    if (from_instruction) enter_supervisor_stack();
    if (cpu.tracetrap) ExceptionIn(9);
    uint16_t sr = GetSR();
    push_frame(pc_address(), sr);
    cpu.exception = 9;
    SetPCX(9);
    if (cpu.budget != 0 && cpu.exception == 9) cpu.exception = 0;
}

static void finish_trace()
{
    cpu.supervisor = 1;
    cpu.trace = 0;
    cpu.extraFlag = 0;
    cpu.stopped = 0;
    cpu.doTrace = 0;
}

static void reschedule_if_masked()
{
    // A masked interrupt is looked at again at the next instruction boundary.
    if (cpu.pendingInterrupt) cpu.cut_budget();
}

void ExceptionProcessing()
{
    if (cpu.pendingInterrupt) {
        if (cpu.doTrace) {
            if (!cpu.exception) {
                trace_frame(true);
                finish_trace();
                reschedule_if_masked();
                return;
            }
        } else {
            ProcessInterrupts();
        }
    }

    if (!cpu.exception) {
        if (cpu.doTrace) {
            trace_frame(true);
            finish_trace();
            reschedule_if_masked();
            return;
        }
        if (cpu.trace && cpu.budget > 0) {
            // Exactly one instruction runs before the slow path is entered again; it counts
            // against the chunk's budget like any other. With no budget left, the traced
            // instruction starts the next chunk instead.
            cpu.doTrace = 1;
            cpu.saved_budget = cpu.budget - 1;
            cpu.budget = 1;
            return;
        }
        reschedule_if_masked();
        return;
    }

    int vector = cpu.exception;
    if (vector < 32 || vector > 36) {
        bool abandon = vector < 3 || vector > 47 || (vector >= 10 && vector <= 31) || peek_l(0x28050) == 0;
        if (abandon) cpu.end_chunk();
    }

    uint16_t sr = GetSR();
    bool was_supervisor = cpu.supervisor;
    enter_supervisor_stack();
    if (cpu.tracetrap) ExceptionIn(vector);
    push_frame(pc_address(), sr);
    SetPCX(vector);

    if (vector == 3) {
        // The group 0 frame: above the normal frame the opcode, the access address and the
        // access word. That word holds the opcode's top eleven bits, R/W (set: a read), I/N
        // (clear: an instruction fetch) and the function code of the access (supervisor or
        // user, program or data space).
        cpu.reg[15] -= 8;
        uint32_t sp = static_cast<uint32_t>(cpu.reg[15]);
        uint16_t status = static_cast<uint16_t>((cpu.code & 0xFFE0) | cpu.readOrWrite | (cpu.badCodeAddress ? 0 : 8) |
                                                (was_supervisor ? 4 : 0) | (cpu.badCodeAddress ? 2 : 1));
        WriteWord(sp, status);
        WriteLong(sp + 2, static_cast<uint32_t>(cpu.badAddress));
        WriteWord(sp + 6, cpu.code);
        cpu.badCodeAddress = 0;
        // A vector that is itself odd raised a second address error in SetPCX: the
        // processor halts with pc odd. Otherwise the exception is done if budget remains.
        if (cpu.budget != 0 && !(pc_address() & 1)) cpu.exception = 0;
    } else if (!(pc_address() & 1)) {
        cpu.exception = 0;
    }
    cpu.extraFlag = 0;
    cpu.supervisor = 1;
    cpu.trace = 0;

    if (cpu.doTrace) {
        trace_frame(false);
        finish_trace();
    }
    reschedule_if_masked();
}

void InitialSetup()
{
    cpu.reg[15] = cpu.ssp = static_cast<int32_t>(peek_l(0));
    uint32_t start = peek_l(4) & kAddressMask;
    cpu.extraFlag = 0;
    cpu.iMask = 7;
    cpu.supervisor = 1;
    cpu.doTrace = 0;
    cpu.trace = 0;
    cpu.exception = 0;
    cpu.pendingInterrupt = 0;
    cpu.stopped = 0;
    cpu.badCodeAddress = 0;
    SetPC(start);
    if (start & 1) cpu.pc = host_pc(start);
}

void ExceptionIn(int vector) { core_hooks.trace_exception(vector); }

void ExceptionOut() { core_hooks.trace_exception(kReturnFromException); }
