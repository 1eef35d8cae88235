// The reading and writing engines of serial and pseudo-terminal channels, on socket pairs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/line_io.h"
#include "devices/serial_fixture.h"
#include "drivers/charset.h"

namespace {

// A channel record on end 0 of a line, in a translation mode.
struct Channel {
    SERDEV sd;
    // The fields set here are the descriptor and the translation mode; the tests need nothing else
    // from an open, so ser_read and ser_write run without one.
    Channel(SocketLine& line, long xlate)
    {
        sd.fd = line.take();
        sd.xlate = xlate;
    }
    // Returns the bytes read, or an empty string both at end of file (0) and on an error
    // (negative); last keeps the raw result so that a test can tell the two apart.
    std::string read(int n)
    {
        std::string buf(static_cast<size_t>(n), '\0');
        int r = ser_read(&sd, buf.data(), n);
        last = r;
        return r > 0 ? buf.substr(0, static_cast<size_t>(r)) : std::string();
    }
    int write(std::string s) { return ser_write(&sd, s.data(), static_cast<int>(s.size())); }
    int last = 0;
};

// Takes whatever is queued on the far end. MSG_DONTWAIT makes recv fail instead of blocking once
// the queue is empty, and that ends the loop.
std::string drain(int fd)
{
    std::string got;
    char buf[256];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(SerialIo, FortyBytesGoOutAsThirtyTwoAndEight)
{
    // A SOCK_SEQPACKET socket keeps the boundaries between sends, so each recv below gives back
    // one write of the engine; a stream would merge the 32 and the 8.
    SocketLine line(SOCK_SEQPACKET);
    Channel ch(line, kXlateRaw);
    EXPECT_EQ(ch.write(std::string(40, 'q')), 40);
    char buf[64];
    EXPECT_EQ(recv(line.fd[1], buf, sizeof buf, MSG_DONTWAIT), 32);
    EXPECT_EQ(recv(line.fd[1], buf, sizeof buf, MSG_DONTWAIT), 8);
    EXPECT_LT(recv(line.fd[1], buf, sizeof buf, MSG_DONTWAIT), 0);
}

TEST(SerialIo, ModeCTurnsCrIntoLfAndLfIntoCr)
{
    SocketLine line;
    Channel ch(line, kXlateCrLf);
    std::string out = "ab\ncd\n";
    // Calls ser_write directly, because ch.write passes a copy and a change made to the caller's
    // buffer would not show in out.
    EXPECT_EQ(ser_write(&ch.sd, out.data(), 6), 6);
    EXPECT_EQ(out, "ab\ncd\n");  // the caller's bytes stay as they were
    EXPECT_EQ(drain(line.fd[1]), "ab\rcd\r");
    line.send("x\ry\r");
    EXPECT_EQ(ch.read(10), "x\ny\n");
}

TEST(SerialIo, RawModeLeavesEveryByte)
{
    SocketLine line;
    Channel ch(line, kXlateRaw);
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(ch.write(all), 256);
    EXPECT_EQ(drain(line.fd[1]), all);
    line.send(all);
    EXPECT_EQ(ch.read(300), all);
}

TEST(SerialIo, LoneCtrlZIsTheEndAndTheNextReadGivesNothing)
{
    SocketLine line;
    Channel ch(line, kXlateCtrlZ);
    line.send("\x1a");
    EXPECT_EQ(ch.read(1), "\x1a");
    // Reading the Ctrl-Z leaves an end of file pending. ser_pend reports it without using it up;
    // the next read returns 0 and clears it, and after that the channel is merely empty.
    EXPECT_EQ(ser_pend(&ch.sd), QERR_EF);
    EXPECT_EQ(ch.read(10), "");
    EXPECT_EQ(ch.last, 0);  // end of file, once
    EXPECT_EQ(ser_pend(&ch.sd), QERR_NC);
    line.send("more");
    EXPECT_EQ(ch.read(10), "more");
}

TEST(SerialIo, CtrlZEndsTheReadAndLeavesWhatFollows)
{
    SocketLine line;
    Channel ch(line, kXlateCtrlZ);
    // The literal is split because c and d are hex digits and would otherwise be taken into the \x
    // escape.
    line.send("ab\x1a" "cd");
    EXPECT_EQ(ch.read(10), "ab\x1a");
    EXPECT_EQ(ch.read(10), "");
    EXPECT_EQ(ch.read(10), "cd");
}

TEST(SerialIo, ModeZStopsSendingAfterCtrlZ)
{
    SocketLine line;
    Channel ch(line, kXlateCtrlZ);
    // The count covers a, b and the Ctrl-Z itself; the two bytes after it are neither sent nor
    // counted.
    EXPECT_EQ(ch.write(std::string("ab\x1a" "cd")), 3);
    EXPECT_EQ(drain(line.fd[1]), "ab\x1a");
}

TEST(SerialIo, NothingWaitingIsNotComplete)
{
    SocketLine line;
    Channel ch(line, kXlateRaw);
    EXPECT_EQ(ser_pend(&ch.sd), QERR_NC);
    EXPECT_EQ(ch.read(5), "");
    EXPECT_EQ(ch.last, QERR_NC);
    line.send("hi");
    EXPECT_EQ(ser_pend(&ch.sd), 0);
    EXPECT_EQ(ch.read(5), "hi");
}

// A peer that reads nothing: the line fills, and then writes say "not complete" at once
// instead of waiting for room.
TEST(SerialIo, FullLineMakesWritesNotCompleteWithoutWaiting)
{
    SocketLine line;
    Channel ch(line, kXlateRaw);
    std::string block(4096, 'f');
    long total = 0;
    int r = 0;
    // The bound, about 40 MB in all, ends the loop even if the line never fills. A short write is
    // a positive count and goes into total; a negative result stops the loop.
    for (int i = 0; i < 10000; ++i) {
        r = ch.write(block);
        if (r < 0) break;
        total += r;
    }
    EXPECT_EQ(r, QERR_NC);
    EXPECT_GT(total, 0);
    EXPECT_EQ(static_cast<long>(drain(line.fd[1]).size()), total);  // nothing lost, nothing twice
}

TEST(SerialIo, CharacterSetTranslationBothWays)
{
    SocketLine line;
    init_iso();
    Channel ch(line, kXlateCharset);
    // The QL's pound sign is 96; ISO 8859-1 has it at 163.
    std::string ql = "a\x60";
    EXPECT_EQ(ch.write(ql), 2);
    EXPECT_EQ(ql, "a\x60");
    EXPECT_EQ(drain(line.fd[1]), "a\xa3");
    line.send("\xa3" "b");
    EXPECT_EQ(ch.read(5), "\x60" "b");
}

TEST(SerialIo, ConversionBufferIsSharedUpToItsSize)
{
    uint8_t* small = cva(100);
    // Requests up to 8192 bytes get the same buffer, so a second request can overwrite what the
    // first one holds. One byte more gets a block of its own, which cvf releases.
    EXPECT_EQ(cva(8192), small);
    uint8_t* big = cva(8193);
    ASSERT_NE(big, nullptr);
    EXPECT_NE(big, small);
    big[8192] = 1;
    cvf(big);
    cvf(small);  // the shared one stays
    small[0] = 1;
}

}  // namespace
