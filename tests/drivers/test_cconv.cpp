// The QL character set against ISO-8859-1, and the QDOS translation table for output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/vm.h"
#include "drivers/QL_cconv.h"
#include "harness.h"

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

class TraConv : public ::testing::Test {
protected:
    TestMachine m;
    static constexpr uint32_t kTra = 0x38000;
    void install_table()
    {
        poke_w(kTra, 0x4AFB);
        // The offset counts from its own word: kTra + 2 + 6 is kTra + 8.
        poke_w(kTra + 2, 6);  // one-to-one table at kTra + 8
        poke_w(kTra + 4, 0);
        // Reversing the codes changes every one of them, so a byte that was passed through shows
        // up. Code 255 gets 0, which stands for no one-to-one translation.
        for (int c = 0; c < 256; ++c) poke_b(kTra + 8 + static_cast<uint32_t>(c), static_cast<uint8_t>(255 - c));
        poke_l(0x28146, kTra);
    }
    std::string conv(const std::string& in)
    {
        uint8_t out[64];
        // Inputs must be short, because the result has to fit in 64 bytes and can be longer than
        // the input. The returned length keeps zero bytes in the string.
        int n = tra_conv(out, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size()));
        return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
};

TEST_F(TraConv, NoTableCopiesUnchanged)
{
    EXPECT_EQ(conv("abc\x80\xff"), "abc\x80\xff");
    EXPECT_EQ(conv(""), "");
}

TEST_F(TraConv, TableTranslatesAllCodes)
{
    install_table();
    // The explicit length 5 is needed because the text starts with a zero byte. The last code is
    // 0xFE, giving 1, since 0xFF would meet the zero entry.
    EXPECT_EQ(conv(std::string("\x00\x01" "A\x80\xfe", 5)), std::string("\xff\xfe\xbe\x7f\x01", 5));
}

TEST_F(TraConv, ZeroOffsetMeansNoTranslation)
{
    install_table();
    // The flag word and the table pointer stay valid, so the zero offset alone turns translation
    // off.
    poke_w(kTra + 2, 0);
    EXPECT_EQ(conv("abc"), "abc");
}

TEST_F(TraConv, ForeignTableIsReportedEveryTime)
{
    install_table();
    poke_w(kTra, 0x1234);
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(conv("xy"), "xy");
        // Two characters give one message, so the report is made per call and not per byte.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "illegal TRA table 38000!\n");
    }
}

TEST_F(TraConv, UntranslatedBytesUseTheMultiByteTable)
{
    install_table();
    poke_b(kTra + 8 + 'e', 0);  // no one-to-one translation for 'e'
    const uint32_t mt = kTra + 0x200;
    // Counted from its own word at kTra + 4, this offset leads to mt + 4, where the count byte is
    // stored.
    poke_w(kTra + 4, static_cast<uint32_t>(mt - kTra));
    poke_b(mt + 4, 2);
    // Each entry is a key followed by three output places. For 'e' these are 'E', '^' and 0, and
    // the zero adds nothing to the result.
    const uint8_t entries[8] = {'q', 1, 2, 3, 'e', 'E', '^', 0};
    for (uint32_t i = 0; i < 8; ++i) poke_b(mt + 9 + i, entries[i]);
    EXPECT_EQ(conv("e"), "E^");
    poke_b(mt + 9 + 4, 'z');  // no key matches any more
    testing::internal::CaptureStdout();
    // A byte without a translation in either table is reported by its decimal code and still
    // copied to the output.
    EXPECT_EQ(conv("e"), "e");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no translation for char 101\n");
}

}  // namespace
