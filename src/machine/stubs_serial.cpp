// The QDOS baud-rate call until the serial device exists: no port is open, so there is no
// line to set; the rate is only checked against the speeds a serial line can be given.
#include "machine/QLtraps.h"

int SetBaudRate(int rate)
{
    static const int speeds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
    for (int s : speeds)
        if (s == rate) return 1;
    return 0;
}
