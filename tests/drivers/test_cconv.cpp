// The QL character set against ISO-8859-1, and the QDOS translation table for output.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/bus.h"
#include "drivers/charset.h"
#include "harness.h"
#include "qdos/abi.h"

namespace {

class Charset : public ::testing::Test {
protected:
    void SetUp() override { init_iso(); }
};

// The codes are int so that failure messages print them as numbers, not characters.
struct Pair {
    int iso, ql;
};

// Every pair maps both ways (the two pairs that share a code are checked separately).
constexpr Pair kBothWays[] = {
    {163, 96},  {96, 159},  {161, 179}, {162, 157}, {164, 183}, {165, 158}, {167, 182}, {169, 127},
    {171, 184}, {176, 186}, {181, 176}, {187, 185}, {191, 180}, {197, 162}, {196, 160}, {195, 161},
    {198, 170}, {199, 168}, {201, 163}, {214, 164}, {213, 165}, {216, 166}, {220, 167}, {223, 156},
    {224, 141}, {233, 131}, {227, 129}, {228, 128}, {229, 130}, {230, 138}, {231, 136}, {232, 144},
    {234, 145}, {236, 148}, {237, 147}, {238, 149}, {239, 146}, {240, 173}, {241, 137}, {242, 151},
    {243, 150}, {244, 152}, {246, 132}, {247, 187}, {248, 134}, {249, 154}, {250, 153}, {251, 155},
    {252, 135},
};

// One code can stand on both sides with different meanings: ISO 163 becomes QL 96, while ISO 96
// becomes QL 159.
TEST_F(Charset, PairsConvertBothWays)
{
    for (const Pair& p : kBothWays) {
        EXPECT_EQ(iso2ql(static_cast<uint8_t>(p.iso)), p.ql) << "ISO " << p.iso;
        EXPECT_EQ(ql2iso(static_cast<uint8_t>(p.ql)), p.iso) << "QL " << p.ql;
    }
}

// ISO 96 and 180 share QL code 159, which can lead back to only one of them, so a round trip
// changes 180 into 96.
TEST_F(Charset, AcuteAccentBecomesTheGraveAccentOnTheWayBack)
{
    EXPECT_EQ(iso2ql(180), 159);
    EXPECT_EQ(ql2iso(159), 96);
}

TEST_F(Charset, EverythingElseStaysAsItIs)
{
    bool iso_paired[256] = {}, ql_paired[256] = {};
    for (const Pair& p : kBothWays) iso_paired[p.iso] = ql_paired[p.ql] = true;
    // 180 is missing from kBothWays but is converted all the same, so it must not count as
    // unchanged. Its QL code 159 is already marked through the pair with 96.
    iso_paired[180] = true;
    for (int c = 0; c < 256; ++c) {
        // Unpaired codes keep their value even where a pair yields the same result: ISO 131 stays
        // 131, and ISO 233 becomes 131 as well.
        if (!iso_paired[c]) {
            EXPECT_EQ(iso2ql(static_cast<uint8_t>(c)), c) << "ISO " << c;
        }
        if (!ql_paired[c]) {
            EXPECT_EQ(ql2iso(static_cast<uint8_t>(c)), c) << "QL " << c;
        }
    }
    EXPECT_EQ(iso2ql(65), 65);
    EXPECT_EQ(ql2iso(200), 200);
}

TEST_F(Charset, BuffersConvertInPlace)
{
    uint8_t text[] = {'P', 163, '5', 0xE9, '`', 0};
    // Length 5 leaves out the terminator, which the std::string comparison needs.
    iso2ql_mem(text, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), std::string("P`5\x83\x9F"));
    ql2iso_mem(text, 5);
    // The literal is split because "\xA35" would be read as a single hex escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), std::string("P\xA3" "5\xE9`"));
    iso2ql_mem(text, 0);
    iso2ql_mem(text, -3);
    // A conversion despite the zero or negative length would have turned 163 into 96.
    EXPECT_EQ(text[1], 163);
}

// A translation table as QDOS lays it out: the flag word, the offset of the one-to-one table
// and the offset of the multi-byte table, both from the table's start.
class TraConv : public ::testing::Test {
protected:
    TestMachine m;
    static constexpr uint32_t kTra = 0x38000;
    // Installs a table whose one-to-one part, at `one` from the start, sends c to 255 - c;
    // the bytes around it are marked, so that a read beside it shows.
    void install_table(int16_t one = 6, int16_t multi = 0)
    {
        const uint32_t t = kTra + static_cast<uint32_t>(static_cast<int32_t>(one));
        for (uint32_t a = t - 16; a < t + 256 + 16; ++a) poke_b(a, 0xEE);
        poke_w(kTra, 0x4AFB);
        poke_w(kTra + 2, static_cast<uint16_t>(one));
        poke_w(kTra + 4, static_cast<uint16_t>(multi));
        for (int c = 0; c < 256; ++c) poke_b(t + static_cast<uint32_t>(c), static_cast<uint8_t>(255 - c));
        poke_b(t + 255, 0x55);  // 255 - 255 would mean "look in the multi-byte table"
        poke_l(qdos::kSysVars + qdos::kSvTrtab, kTra);
    }
    // Puts a multi-byte table at `multi` from the start: its count, then the entries.
    void install_multi(int16_t multi, const std::vector<std::array<uint8_t, 4>>& entries)
    {
        poke_w(kTra + 4, static_cast<uint16_t>(multi));
        uint32_t mt = kTra + static_cast<uint32_t>(static_cast<int32_t>(multi));
        poke_b(mt, static_cast<uint8_t>(entries.size()));
        for (size_t k = 0; k < entries.size(); ++k)
            for (uint32_t i = 0; i < 4; ++i) poke_b(mt + 1 + 4 * static_cast<uint32_t>(k) + i, entries[k][i]);
    }
    void untranslated(int16_t one, uint8_t c) { poke_b(kTra + static_cast<uint32_t>(one) + c, 0); }
    std::string conv(const std::string& in)
    {
        std::vector<uint8_t> out(3 * in.size() + 1);
        int n = tra_conv(out.data(), reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()));
        return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
    }
};

TEST_F(TraConv, NoTableCopiesUnchanged)
{
    EXPECT_EQ(conv("abc\x80\xff"), "abc\x80\xff");
    EXPECT_EQ(conv(""), "");
}

// The one-to-one table wherever its offset puts it: right after the header, further on, or
// before the header.
TEST_F(TraConv, OneToOneTableIsAtItsOffsetFromTheStart)
{
    for (int16_t one : {6, 0x200, -0x300}) {
        install_table(one);
        EXPECT_EQ(conv(std::string("\x01" "A\x80\xfe\xff", 5)), std::string("\xfe\xbe\x7f\x01\x55", 5)) << one;
        std::string all;
        for (int c = 1; c < 255; ++c) all += static_cast<char>(c);
        std::string want;
        for (int c = 1; c < 255; ++c) want += static_cast<char>(255 - c);
        EXPECT_EQ(conv(all), want) << one;
    }
}

TEST_F(TraConv, CodeZeroGoesOutUnchanged)
{
    install_table();
    EXPECT_EQ(conv(std::string("a\0b", 3)), std::string("\x9e\0\x9d", 3));
}

TEST_F(TraConv, ZeroOffsetMeansNoTranslation)
{
    install_table();
    // The flag word and the table pointer stay valid, so the zero offset alone turns translation
    // off.
    poke_w(kTra + 2, 0);
    EXPECT_EQ(conv("abc"), "abc");
}

TEST_F(TraConv, ForeignTableIsReportedOncePerAddress)
{
    install_table();
    poke_w(kTra, 0x1234);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(conv("xy"), "xy");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zk: illegal TRA table 38000!\n");
    poke_l(qdos::kSysVars + qdos::kSvTrtab, kTra + 0x1000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(conv("xy"), "xy");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zk: illegal TRA table 39000!\n");
}

// Bytes the one-to-one table sends to 0 are looked up in the multi-byte table: a count byte,
// then four bytes an entry, a key and the three bytes that go out for it, all three of them.
TEST_F(TraConv, UntranslatedBytesUseTheMultiByteTable)
{
    for (int16_t multi : {0x180, -0x40}) {
        install_table(6);
        install_multi(multi, {{'q', 1, 2, 3}, {'e', 'E', '^', 8}, {'o', 'O', 0, 0}});
        untranslated(6, 'e');
        untranslated(6, 'o');
        untranslated(6, 'q');
        EXPECT_EQ(conv("e"), "E^\b") << multi;
        EXPECT_EQ(conv("qa"), "\x01\x02\x03\x9e") << multi;
        EXPECT_EQ(conv("o"), std::string("O\0\0", 3)) << multi;
    }
}

// Codes that no other test of this program leaves without a translation: the report is once
// per code for the whole run.
TEST_F(TraConv, ByteWithoutTranslationIsDroppedAndReportedOnce)
{
    install_table(6);
    install_multi(0x180, {{'q', 1, 2, 3}});
    untranslated(6, 0xC1);
    untranslated(6, 0xC2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(conv("\xc1" "a\xc1"), "\x9e");
    EXPECT_EQ(conv("\xc2\xc1"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zk: no translation for char 193\nzk: no translation for char 194\n");
    // Without a multi-byte table such a byte has no translation either.
    poke_w(kTra + 4, 0);
    EXPECT_EQ(conv("\xc1" "b"), "\x9d");
}

}  // namespace
