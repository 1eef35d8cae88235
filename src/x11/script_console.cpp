// The script console: the QL's console channel on standard input and output.
//
// Text crosses in the host's character set. Under a UTF-8 locale (LC_ALL, LC_CTYPE or LANG)
// a QL character goes out as the UTF-8 form of its ISO 8859-1 equivalent and UTF-8 input
// comes in the same way back; under any other locale the bytes are ISO 8859-1; with the raw
// setting they cross unchanged. Input characters the QL cannot show become '?'.
//
// The console is typed ahead by one line at most. A QL program that clears the keyboard
// before a prompt (Toolkit II's WCOPY and COPY do) asks for pending bytes without waiting;
// at the start of a line such a call finds nothing, so the rest of the script is not thrown
// away, while a call that waits for its answer without a time limit (QDOS repeats it) reads
// the next line's keys like a typist's. A read with a time limit (PAUSE) takes none: the
// console hook answers it before it gets here.
#include "x11/script_console.h"

#include <cstring>
#include <string>

#include "drivers/charset.h"
#include "drivers/device_driver.h"
#include "drivers/host_chars.h"
#include "host/signals.h"
#include "qdos/abi.h"
#include "qdos/script_channel.h"

namespace zk {

namespace {

std::string in;        // QL bytes read from standard input, not yet delivered
std::string partial;   // the start of a UTF-8 sequence whose end has not arrived
std::string out;       // host bytes not yet written
bool line_start = true;
int call_op = 0;
bool call_retry = false;

// Host input to QL bytes.
void take_input(const uint8_t* p, int n, HostChars e)
{
    if (e == HostChars::kRaw) {
        in.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        return;
    }
    if (e == HostChars::kLatin1) {
        for (int i = 0; i < n; ++i) in += static_cast<char>(iso2ql(p[i]));
        return;
    }
    partial.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    partial.erase(0, zk::utf8_to_ql(partial.data(), partial.size(), in));
}

void flush_out()
{
    while (!out.empty()) {
        int n = script_write(nullptr, out.data(), static_cast<int>(out.size()));
        if (n <= 0) return;
        out.erase(0, static_cast<size_t>(n));
    }
}

// A call that only looks at what is typed ahead (a byte, a string or a test for input)
// and is not waiting for it.
bool only_looking()
{
    return !call_retry && (call_op == qdos::kIoPend || call_op == qdos::kIoFbyte || call_op == qdos::kIoFstrg);
}

}  // namespace

void script_console_call(int op, bool retry)
{
    call_op = op;
    call_retry = retry;
}

int script_console_read(void* /*priv*/, void* buf, int len)
{
    if (len <= 0) return 0;
    if (line_start && only_looking()) return QERR_NC;
    if (in.empty()) {
        uint8_t raw[256];
        int n = script_read(nullptr, raw, sizeof raw);
        if (n <= 0) return n;
        take_input(raw, n, host_chars());
        if (in.empty()) return QERR_NC;
    }
    // At most to the end of the line.
    size_t k = std::min(in.size(), static_cast<size_t>(len));
    size_t nl = in.find('\n');
    if (nl != std::string::npos && nl < k) k = nl + 1;
    std::memcpy(buf, in.data(), k);
    line_start = in[k - 1] == '\n';
    in.erase(0, k);
    return static_cast<int>(k);
}

int script_console_write(void* /*priv*/, void* buf, int len)
{
    flush_out();
    if (!out.empty()) return QERR_NC;  // earlier output still waits for the reader
    if (len > 0) out += ql_to_host(std::string_view(static_cast<const char*>(buf), static_cast<size_t>(len)), host_chars());
    flush_out();
    return len;
}

int script_console_pend(void* /*priv*/)
{
    if (line_start && only_looking()) return QERR_NC;
    if (!in.empty()) return 0;
    return script_pend(nullptr);
}

}  // namespace zk
