// Conversion between the QL character set and ISO-8859-1.
#include "host/log.h"
#include "cpu/bus.h"
#include "drivers/charset.h"
#include "qdos/abi.h"

Charset charset;

namespace {

struct CodePair {
    uint8_t iso, ql;
};

// (ISO-8859-1, QL). The first pair is the grave accent, which both tables map before the
// others so that QL 159 always reads back as the grave accent.
constexpr CodePair codetable[] = {
    {96, 159},  {161, 179}, {162, 157}, {163, 96},  {164, 183}, {165, 158}, {167, 182}, {169, 127},
    {171, 184}, {176, 186}, {180, 159}, {181, 176}, {187, 185}, {191, 180}, {197, 162}, {196, 160},
    {195, 161}, {198, 170}, {199, 168}, {201, 163}, {214, 164}, {213, 165}, {216, 166}, {220, 167},
    {223, 156}, {224, 141}, {233, 131}, {227, 129}, {228, 128}, {229, 130}, {230, 138}, {231, 136},
    {232, 144}, {234, 145}, {236, 148}, {237, 147}, {238, 149}, {239, 146}, {240, 173}, {241, 137},
    {242, 151}, {243, 150}, {244, 152}, {246, 132}, {247, 187}, {248, 134}, {249, 154}, {250, 153},
    {251, 155}, {252, 135}, {0, 0},
};

// The translation table QDOS uses for output, installed by TRA; its address is a system
// variable. The table starts with the flag word, then a word offset to the one-to-one table
// of 256 bytes and a word offset to the multi-byte table, both from the table's start. The
// multi-byte table is a count byte and that many entries of four bytes: a key and the three
// bytes that go out for it.
constexpr uint16_t kTraFlag = 0x4AFB;
constexpr uint32_t kTraOneToOne = 2;
constexpr uint32_t kTraMultiByte = 4;
constexpr uint32_t kTraEntryLen = 4;
constexpr int kTraOutLen = 3;

// The part of a table an offset word at `field` leads to, or 0 when the word is 0.
uint32_t tra_part(uint32_t tra, uint32_t field)
{
    int16_t off = static_cast<int16_t>(peek_w(tra + field));
    return off ? tra + static_cast<uint32_t>(static_cast<int32_t>(off)) : 0;
}

// A byte that the one-to-one table turns into 0: looked up among the keys of the multi-byte
// table. As in the ROM, a match sends all three bytes of its entry and a byte with no entry
// sends nothing; such a byte is reported the first time it is seen.
int multi_byte(uint32_t tra, uint8_t c, uint8_t* dest)
{
    if (uint32_t mt = tra_part(tra, kTraMultiByte)) {
        int entries = peek_b(mt);
        for (int k = 0; k < entries; ++k) {
            uint32_t e = mt + 1 + kTraEntryLen * static_cast<uint32_t>(k);
            if (peek_b(e) != c) continue;
            for (int n = 0; n < kTraOutLen; ++n) dest[n] = peek_b(e + 1 + static_cast<uint32_t>(n));
            return kTraOutLen;
        }
    }
    static bool said[256];  // per code, for the whole run: printing is byte by byte
    log_once(said[c], kWarning, "no translation for char %d", c);
    return 0;
}

int copy_unchanged(uint8_t* dest, const uint8_t* src, int len)
{
    for (int i = 0; i < len; ++i) dest[i] = src[i];
    return len;
}

// A pointer that leads to no table: reported once while it holds the same address, since
// printing converts byte by byte.
void foreign_table(uint32_t tra)
{
    static uint32_t reported = 0;
    bool said = tra == reported;
    reported = tra;
    log_once(said, kWarning, "illegal TRA table %x!", tra);
}

}  // namespace

void init_iso()
{
    bool iso_done[256] = {}, ql_done[256] = {};
    for (int c = 0; c < 256; ++c) charset.to_ql[c] = charset.to_iso[c] = static_cast<uint8_t>(c);
    charset.to_ql[codetable[0].iso] = codetable[0].ql;
    charset.to_iso[codetable[0].ql] = codetable[0].iso;
    iso_done[codetable[0].iso] = ql_done[codetable[0].ql] = true;
    for (const CodePair* p = codetable + 1; p->iso || p->ql; ++p) {
        if (!iso_done[p->iso]) {
            charset.to_ql[p->iso] = p->ql;
            iso_done[p->iso] = true;
        }
        if (!ql_done[p->ql]) {
            charset.to_iso[p->ql] = p->iso;
            ql_done[p->ql] = true;
        }
    }
}

void iso2ql_mem(uint8_t* buf, int len)
{
    for (int i = 0; i < len; ++i) buf[i] = charset.to_ql[buf[i]];
}

void ql2iso_mem(uint8_t* buf, int len)
{
    for (int i = 0; i < len; ++i) buf[i] = charset.to_iso[buf[i]];
}

int tra_conv(uint8_t* dest, const uint8_t* src, int len)
{
    if (len <= 0) return 0;
    uint32_t tra = peek_l(qdos::kSysVars + qdos::kSvTrtab);
    if (tra == 0) return copy_unchanged(dest, src, len);
    if (peek_w(tra) != kTraFlag) {
        foreign_table(tra);
        return copy_unchanged(dest, src, len);
    }
    uint32_t table = tra_part(tra, kTraOneToOne);
    if (table == 0) return copy_unchanged(dest, src, len);
    int out = 0;
    for (int i = 0; i < len; ++i) {
        uint8_t c = src[i];
        // Code 0 goes out as it is, whatever the table holds for it.
        uint8_t v = c ? peek_b(table + c) : 0;
        if (v || c == 0) {
            dest[out++] = v;
        } else {
            out += multi_byte(tra, c, dest + out);
        }
    }
    return out;
}
