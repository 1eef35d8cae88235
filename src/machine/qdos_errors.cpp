/*
 * Folds errno into fewer QDOS codes; call it before another library call can overwrite errno.
 */
#include "machine/qdos_errors.h"

#include <cerrno>
#include <cstdio>

int zkaperr()
{
    switch (errno) {
    case EPERM:
    case EBADF:
    case EACCES:
    case EROFS:
        return QERR_RO;
    case ENOENT:
        return QERR_NF;
    case ESRCH:
        return QERR_NJ;
    case EINTR:
    case EAGAIN:
        return QERR_NC;
    case ENOMEM:
        return QERR_OM;
    case EBUSY:
        return QERR_IU;
    case EEXIST:
        return QERR_EX;
    case EINVAL:
    case ESPIPE:
        return QERR_BP;
    default:
        // Any other errno, EIO for instance, is printed and comes back as -19.
        std::perror("warning : unknown error");
        return QERR_NI;
    }
}
