/*
 * Turns QL addresses into host pointers under two tests: a read must lie inside the space, a write
 * between the RAM base and write_top. The copying helpers build on the two span functions. A
 * caller that fills a span through the raw pointer has to call ql_written afterwards, as ql_put
 * and ql_put_l do themselves.
 */
#include "qdos/abi.h"
#include "devices/ip_qlmem.h"

#include <algorithm>
#include <cstring>

#include "cpu/bus.h"
#include "host/signals.h"

namespace {

// The end of writable memory: the RAM top, or the end of a large screen above it.
uint32_t write_top()
{
    const uint32_t top = bus.ram_top > 0 ? static_cast<uint32_t>(bus.ram_top) : 0;
    return std::min(std::max(top, qlscreen.zk_hi), kSpaceSize);
}

bool in_space(uint32_t addr, uint32_t len)
{
    // The length is compared with the room left, because addr + len could wrap in 32 bits: at
    // 0xFFFFF0 a length of 16 fits and 17 does not.
    return addr < kSpaceSize && len <= kSpaceSize - addr;
}

}  // namespace

const uint8_t* ql_read_span(uint32_t addr, uint32_t len)
{
    addr &= kAddressMask;
    if (!in_space(addr, len)) return nullptr;
    return mem() + addr;
}

bool ql_writable(uint32_t addr)
{
    addr &= kAddressMask;
    return addr >= qdos::kRamBase && addr < write_top();
}

uint8_t* ql_write_span(uint32_t addr, uint32_t len)
{
    addr &= kAddressMask;
    const uint32_t top = write_top();
    if (addr < qdos::kRamBase || addr >= top || len > top - addr) return nullptr;
    return mem() + addr;
}

void ql_written(uint32_t addr, uint32_t len)
{
    addr &= kAddressMask;
    if (len) ChangedMemory(addr, addr + len);
}

bool ql_cstring(uint32_t addr, uint32_t max, std::string* out)
{
    addr &= kAddressMask;
    out->clear();
    for (uint32_t i = 0; i <= max; ++i) {
        // Tested byte by byte, so a text that ends just below the top of the space is still
        // accepted.
        if (!in_space(addr, i + 1)) return false;
        const char c = static_cast<char>(mem()[addr + i]);
        if (c == '\0') return true;
        out->push_back(c);
    }
    return false;
}

bool ql_put(uint32_t addr, const void* data, uint32_t len)
{
    addr &= kAddressMask;
    uint8_t* p = ql_write_span(addr, len);
    if (!p) return false;
    if (len) std::memcpy(p, data, len);
    ql_written(addr, len);
    return true;
}

bool ql_get_l(uint32_t addr, uint32_t* value)
{
    const uint8_t* p = ql_read_span(addr, 4);
    if (!p) return false;
    *value = load_be32(p);
    return true;
}

bool ql_put_l(uint32_t addr, uint32_t value)
{
    addr &= kAddressMask;
    uint8_t* p = ql_write_span(addr, 4);
    if (!p) return false;
    store_be32(p, value);
    ql_written(addr, 4);
    return true;
}
