// The QL's I/O registers at 0x18000.
#include "core/vm.h"

uint8_t ReadHWByte(uint32_t /*addr*/) { return 0; }
uint16_t ReadHWWord(uint32_t /*addr*/) { return 0; }
void WriteHWByte(uint32_t /*addr*/, uint8_t /*d*/) {}
