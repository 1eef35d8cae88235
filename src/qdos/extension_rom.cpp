// An extension ROM is started by the system ROM's scan: the word at +6 of its header is its
// initialisation, which links its SuperBASIC keywords with BP.INIT from a table of names and
// offsets. The table is normally inside the extension; an image made for one system ROM may
// instead point its LEA at a table kept in that ROM's spare space. With another system ROM the
// same address holds that ROM's own code or font, BP.INIT reads nonsense, and not one keyword
// works: a silent failure that the user should hear about before the machine starts.
#include "qdos/extension_rom.h"

#include "host/log.h"
#include "cpu/bus.h"

namespace {

constexpr uint32_t kRomSignature = 0x4AFB0001;
constexpr uint32_t kRomSize = 0x4000;
constexpr uint32_t kSystemRomEnd = 0xC000;
// LEA d16(PC),A1 ; MOVEA.W $110,A2 (the vector BP.INIT) ; JSR (A2): a table linked.
constexpr uint16_t kLeaPcA1 = 0x43FA;
constexpr uint16_t kMoveaWA2 = 0x3478;
constexpr uint16_t kBpInit = 0x0110;

// Whether `table` starts a keyword table for the extension at base: a count, then entries of
// a word offset (from the entry) to code inside the extension, a length and a name. The first
// entry tells.
bool keyword_table_for(uint32_t table, uint32_t base)
{
    uint32_t entry = table + 2;
    uint32_t target = entry + static_cast<uint32_t>(static_cast<int16_t>(peek_w(entry)));
    if (target < base || target >= base + kRomSize || (target & 1)) return false;
    uint32_t len = peek_b(entry + 2);
    if (len == 0 || len > 32) return false;
    for (uint32_t i = 0; i < len; ++i) {
        uint8_t c = peek_b(entry + 3 + i);
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool other = (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '%';
        if (!letter && !(i > 0 && other)) return false;
    }
    return true;
}

}  // namespace

bool check_extension_rom(const char* name, uint32_t base)
{
    if (base < kSystemRomEnd || base + kRomSize > kSpaceSize || peek_l(base) != kRomSignature) return true;
    for (uint32_t a = base; a + 8 <= base + kRomSize; a += 2) {
        if (peek_w(a) != kLeaPcA1 || peek_w(a + 4) != kMoveaWA2 || peek_w(a + 6) != kBpInit) continue;
        uint32_t table = a + 2 + static_cast<uint32_t>(static_cast<int16_t>(peek_w(a + 2)));
        if (table >= kSystemRomEnd) continue;  // inside the extension, or not a table at all
        if (keyword_table_for(table, base)) continue;
        log_message(kError,
                    "%s at 0x%X takes its SuperBASIC keywords from a table at 0x%X of the system ROM, "
                    "which this system ROM does not hold: none of them will work (load the extension "
                    "from a file instead, or use the system ROM it was made for)",
                    name, base, table);
        return false;
    }
    return true;
}
