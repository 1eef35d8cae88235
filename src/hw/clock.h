// The emulated machine's clock.
//
// QL time is an unsigned 32-bit count of seconds since 1 January 1961 00:00 local time;
// Unix time counts from 1 January 1970 00:00 UTC. The epochs are 283996800 s (3287 days)
// apart.
#pragma once

#include <cstdint>

constexpr int64_t kQLEpochOffset = 283996800;

uint32_t GetDateTime(uint32_t* t);
uint32_t ReadQlClock();
uint32_t ux2qltime(int64_t t);
int64_t ql2uxtime(uint32_t t);
// Sets zx8302.utc_offset from the host's time zone.
void init_utc_offset();
