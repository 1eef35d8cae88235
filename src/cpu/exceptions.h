// The status register, jumps, exceptions, interrupts and reset.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

uint16_t GetSR();
void PutSR(uint16_t sr);
void set_ccr(uint16_t ccr);  // X, N, Z, V, C from bits 4-0

// Jumps to a 68000 address; an odd one raises an address error and leaves pc unchanged.
void SetPC(uint32_t addr);
// Jumps through exception vector `vector`.
void SetPCX(int vector);

void raise_address_error(uint32_t addr);
void privilege_violation();  // from a handler that has consumed only its opcode word
void illegal_instruction();  // likewise; the frame holds the address of the opcode

void ProcessInterrupts();
void ExceptionProcessing();
void InitialSetup();

void ExceptionIn(int vector);
void ExceptionOut();
