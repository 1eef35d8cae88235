#include "qdos/errors.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "host/log.h"

namespace {

// Host errors and what they mean to a QL program. A peer that has gone is the end of the
// stream, for reads and writes alike; a peer that is not there (refused, unreachable, no
// such device or address) is "not found"; a wait that ran out is "not complete".
struct Meaning {
    int err;
    QdosError qdos;
};
constexpr Meaning kMeanings[] = {
    {EPERM, QERR_RO},          {EBADF, QERR_RO},          {EACCES, QERR_RO},
    {EROFS, QERR_RO},          {ENOENT, QERR_NF},         {ESRCH, QERR_NJ},
    {ECHILD, QERR_NJ},         {EINTR, QERR_NC},          {EAGAIN, QERR_NC},
    {EINPROGRESS, QERR_NC},    {EALREADY, QERR_NC},       {ETIMEDOUT, QERR_NC},
    {ENOMEM, QERR_OM},         {ENOBUFS, QERR_OM},        {EMFILE, QERR_OM},
    {ENFILE, QERR_OM},         {EBUSY, QERR_IU},          {ETXTBSY, QERR_IU},
    {EADDRINUSE, QERR_IU},     {EISCONN, QERR_IU},        {ENOTEMPTY, QERR_IU},
    {EEXIST, QERR_EX},         {EINVAL, QERR_BP},         {ESPIPE, QERR_BP},
    {ENOTTY, QERR_BP},         {EISDIR, QERR_BP},         {EXDEV, QERR_BP},
    {EADDRNOTAVAIL, QERR_BP},  {EDESTADDRREQ, QERR_BP},   {ENOTDIR, QERR_NF},
    {ENXIO, QERR_NF},          {ENODEV, QERR_NF},         {ECONNREFUSED, QERR_NF},
    {EHOSTUNREACH, QERR_NF},   {ENETUNREACH, QERR_NF},    {EHOSTDOWN, QERR_NF},
    {ENETDOWN, QERR_NF},       {EPIPE, QERR_EF},          {ECONNRESET, QERR_EF},
    {ECONNABORTED, QERR_EF},   {ENETRESET, QERR_EF},      {ESHUTDOWN, QERR_EF},
    {ENOTCONN, QERR_NO},       {ENOSPC, QERR_DF},         {EDQUOT, QERR_DF},
    {EFBIG, QERR_DF},          {ENAMETOOLONG, QERR_BN},   {ELOOP, QERR_BN},
    {EIO, QERR_TE},            {EMSGSIZE, QERR_BO},       {EDOM, QERR_OR},
    {ERANGE, QERR_OR},         {ENOTSOCK, QERR_NI},       {EOPNOTSUPP, QERR_NI},
    {EAFNOSUPPORT, QERR_NI},   {EPROTONOSUPPORT, QERR_NI}, {ESOCKTNOSUPPORT, QERR_NI},
    {EPROTOTYPE, QERR_NI},     {ENOPROTOOPT, QERR_NI},    {ENOSYS, QERR_NI},
};

}  // namespace

int qdos_error(int err, const char* device)
{
    for (const Meaning& m : kMeanings)
        if (m.err == err) return m.qdos;
    // Said once for each device and error: a program that meets it in a loop would flood.
    static LogOnce said(256);
    const std::string who = device ? device : "host";
    if (said.first(who + " " + std::to_string(err)))
        log_message(kWarning, "%s: host error %d (%s) has no QDOS meaning: \"not implemented\"", who.c_str(), err,
                    std::strerror(err));
    return QERR_NI;
}

int zkaperr(const char* device) { return qdos_error(errno, device); }
