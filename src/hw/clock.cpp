// The emulated machine's clock: QL time and its conversion to and from Unix time.
//
// The QL keeps local time in seconds since 1961. The emulated clock is the host clock moved
// into that epoch and time zone, plus an offset that QL programs change by setting or
// adjusting the clock; the host clock itself is never touched.
#include <sys/time.h>

#include <ctime>

#include "hw/clock.h"
#include "hw/zx8302.h"

void init_utc_offset()
{
    // The same instant broken down as local time and as UTC and converted back as if both
    // were local: the difference is the zone's offset, with daylight saving as in force now.
    time_t now = time(nullptr);
    struct tm local {};
    struct tm utc {};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    utc.tm_isdst = local.tm_isdst;
    zx8302.utc_offset = static_cast<int64_t>(mktime(&local)) - static_cast<int64_t>(mktime(&utc));
}

uint32_t GetDateTime(uint32_t* t)
{
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    uint32_t ql = static_cast<uint32_t>(static_cast<int64_t>(tv.tv_sec) + zx8302.utc_offset + kQLEpochOffset + zx8302.clock_ahead);
    *t = ql;
    return ql;
}

uint32_t ReadQlClock()
{
    uint32_t t;
    return GetDateTime(&t);
}

uint32_t ux2qltime(int64_t t) { return static_cast<uint32_t>(t + zx8302.utc_offset + kQLEpochOffset); }

int64_t ql2uxtime(uint32_t t) { return static_cast<int64_t>(t) - zx8302.utc_offset - kQLEpochOffset; }
