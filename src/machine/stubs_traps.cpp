// TRAP #0 to #3 before the host intercepts exist: plain TRAP exceptions.
#include "core/handlers.h"

void trap0() { raise_exception(32); }
void trap1() { raise_exception(33); }
void trap2() { raise_exception(34); }
void trap3() { raise_exception(35); }
