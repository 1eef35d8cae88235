// Host errors as QL programs see them: one table, and one line for an error it lacks.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/log.h"
#include "qdos/errors.h"

namespace {

// Pairs a host errno value with the QDOS code that both conversion functions must give for it.
struct Case {
    int err;
    int qdos;
};

TEST(QdosErrors, HostErrorsHaveTheirMeaning)
{
    const Case cases[] = {
        {EPIPE, QERR_EF},         {ECONNRESET, QERR_EF},   {ECONNABORTED, QERR_EF},
        {ECONNREFUSED, QERR_NF},  {EHOSTUNREACH, QERR_NF}, {ENETUNREACH, QERR_NF},
        {ENXIO, QERR_NF},         {ENOENT, QERR_NF},       {ETIMEDOUT, QERR_NC},
        {EAGAIN, QERR_NC},        {EINPROGRESS, QERR_NC},  {ENOTCONN, QERR_NO},
        {ENOSPC, QERR_DF},        {EEXIST, QERR_EX},       {EACCES, QERR_RO},
        {EISDIR, QERR_BP},        {EADDRINUSE, QERR_IU},   {EIO, QERR_TE},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        EXPECT_EQ(qdos_error(c.err, "TEST"), c.qdos) << c.err;
        // zkaperr() takes no argument and reads errno, so errno is set right before the call; the
        // check above may have changed it.
        errno = c.err;
        EXPECT_EQ(zkaperr(), c.qdos) << c.err;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a known error is no news";
}

TEST(QdosErrors, AnUnknownErrorIsOneLineNamingTheDeviceAndTheErrno)
{
    // verbose outlives the test, so it is put back once the output has been captured.
    const int saved = verbose;
    verbose = 1;
    testing::internal::CaptureStderr();
    // Six calls must give two lines: the five for PTY share one, and SER still gets its own for
    // the same errno. The result is QERR_NI each time, whether or not a line is printed.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(qdos_error(EXFULL, "PTY"), QERR_NI);
    EXPECT_EQ(qdos_error(EXFULL, "SER"), QERR_NI);
    const std::string err = testing::internal::GetCapturedStderr();
    verbose = saved;
    const std::string first = "zk: PTY: host error " + std::to_string(EXFULL) + " (";
    EXPECT_EQ(err.find(first), 0u) << err;
    EXPECT_NE(err.find("zk: SER: host error " + std::to_string(EXFULL)), std::string::npos) << err;
    size_t lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, 2u) << err;
    EXPECT_EQ(err.find("warning : unknown error"), std::string::npos) << err;
}

TEST(QdosErrors, VerbosityZeroKeepsItQuiet)
{
    const int saved = verbose;
    verbose = 0;
    testing::internal::CaptureStderr();
    // The error and device differ from those in the test above, so the silence cannot come from a
    // line already given there.
    EXPECT_EQ(qdos_error(EBADMSG, "SOUND"), QERR_NI);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    verbose = saved;
}

}  // namespace
