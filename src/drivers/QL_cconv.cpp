// Conversion between the QL character set and ISO-8859-1.
#include <cstdio>

#include "core/vm.h"
#include "drivers/QL_cconv.h"

uint8_t i2q[256];
uint8_t q2i[256];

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
// variable.
constexpr uint32_t kTraPointer = 0x28146;
constexpr uint16_t kTraFlag = 0x4AFB;

// A byte the one-to-one table leaves as 0: looked up among the keys of the multi-byte table,
// each followed by up to three bytes of output.
int multi_byte(uint32_t tra, uint8_t c, uint8_t* dest)
{
    int16_t off = static_cast<int16_t>(peek_w(tra + 4));
    if (off != 0) {
        uint32_t mt = tra + static_cast<uint32_t>(static_cast<int32_t>(off));
        int entries = peek_b(mt + 4);
        for (int k = 0; k < entries; ++k) {
            uint32_t e = mt + 9 + 4 * static_cast<uint32_t>(k);
            if (peek_b(e) != c) continue;
            int n = 0;
            while (n < 3 && peek_b(e + 1 + n)) {
                dest[n] = peek_b(e + 1 + n);
                ++n;
            }
            return n;
        }
    }
    std::printf("no translation for char %d\n", c);
    dest[0] = c;
    return 1;
}

int copy_unchanged(uint8_t* dest, const uint8_t* src, int len)
{
    for (int i = 0; i < len; ++i) dest[i] = src[i];
    return len;
}

}  // namespace

void init_iso()
{
    bool iso_done[256] = {}, ql_done[256] = {};
    for (int c = 0; c < 256; ++c) i2q[c] = q2i[c] = static_cast<uint8_t>(c);
    i2q[codetable[0].iso] = codetable[0].ql;
    q2i[codetable[0].ql] = codetable[0].iso;
    iso_done[codetable[0].iso] = ql_done[codetable[0].ql] = true;
    for (const CodePair* p = codetable + 1; p->iso || p->ql; ++p) {
        if (!iso_done[p->iso]) {
            i2q[p->iso] = p->ql;
            iso_done[p->iso] = true;
        }
        if (!ql_done[p->ql]) {
            q2i[p->ql] = p->iso;
            ql_done[p->ql] = true;
        }
    }
}

void iso2ql_mem(uint8_t* buf, int len)
{
    for (int i = 0; i < len; ++i) buf[i] = i2q[buf[i]];
}

void ql2iso_mem(uint8_t* buf, int len)
{
    for (int i = 0; i < len; ++i) buf[i] = q2i[buf[i]];
}

int tra_conv(uint8_t* dest, const uint8_t* src, int len)
{
    if (len <= 0) return 0;
    uint32_t tra = peek_l(kTraPointer);
    if (tra == 0) return copy_unchanged(dest, src, len);
    if (peek_w(tra) != kTraFlag) {
        std::printf("illegal TRA table %x!\n", tra);
        return copy_unchanged(dest, src, len);
    }
    int16_t one = static_cast<int16_t>(peek_w(tra + 2));
    if (one == 0) return copy_unchanged(dest, src, len);
    uint32_t table = tra + 2 + static_cast<uint32_t>(static_cast<int32_t>(one));
    int out = 0;
    for (int i = 0; i < len; ++i) {
        uint8_t v = peek_b(table + src[i]);
        if (v) {
            dest[out++] = v;
        } else {
            out += multi_byte(tra, src[i], dest + out);
        }
    }
    return out;
}
