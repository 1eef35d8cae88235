#include "cpu/cpu.h"

int32_t reg[16];
int32_t usp, ssp;
uint16_t* pc;
namespace cpu {
uint16_t code;
}
CarryFlags cvx;
int64_t nz_result = 1;
uint8_t supervisor, trace;
int8_t iMask;
uint8_t doTrace;
uint8_t stopped;
volatile int8_t pendingInterrupt;
int16_t exception;
volatile uint8_t extraFlag;
int nInst, nInst2;
int32_t badAddress;
uint8_t badCodeAddress;
int16_t readOrWrite;
int tracetrap;
volatile int doPoll;

void reset_cpu_state()
{
    for (int32_t& r : reg) r = 0;
    usp = ssp = 0;
    pc = nullptr;
    cpu::code = 0;
    cvx = {};
    set_nz_flags(false, false);
    supervisor = 1;
    trace = 0;
    iMask = 7;
    doTrace = stopped = 0;
    pendingInterrupt = 0;
    exception = 0;
    extraFlag = 0;
    nInst = nInst2 = 0;
    badAddress = 0;
    badCodeAddress = 0;
    readOrWrite = 0;
    tracetrap = 0;
    doPoll = 0;
}
