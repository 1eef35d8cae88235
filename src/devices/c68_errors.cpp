// The socket errors of c68 follow the BSD order from ENOTSOCK on, 40 up; Linux numbers the
// same errors from 88 in the same order, so the conversion is one subtraction.
#include "devices/c68_errors.h"

#include <cerrno>

static_assert(ENOTSOCK == 88 && EINPROGRESS == 115, "the socket errors are numbered as on Linux");

int c68err(int err)
{
    if (err >= ENOTSOCK && err <= EINPROGRESS) return err - 48;
    return -1;
}
