// The state of the read-modify-write path between an operand's read and its write-back.
#include "core/ea.h"

namespace cpu {
uint8_t* dest = nullptr;
int32_t dummy = 0;
}  // namespace cpu
int isreg = 0;
uint8_t mea_acc = 0;
int32_t lastAddr = 0;
