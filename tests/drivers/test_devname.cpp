// Device names: prefixes, every pattern's parameters, defaults and malformed names.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "devices/channel_names.h"
#include "drivers/device_names.h"
#include "drivers/device_driver.h"
#include "drivers/channel_names.h"
#include "qdos/strings.h"
#include "hostdir/qvfs_device.h"
#include "harness.h"
#include "x11/large_screen.h"

namespace {

// An expected parameter: a number, a text, or "no text" (a null default).
using Want = std::variant<long, std::string, std::nullptr_t>;

struct NameCase {
    const NAME_PARS* pattern;
    const char* name;
    int result;
    std::vector<Want> values;  // checked only when result is 1
};

std::string describe(const NameCase& c) { return std::string(c.pattern->name) + " <- \"" + c.name + "\""; }

const std::vector<NameCase>& cases()
{
    static const std::vector<NameCase> all = {
        // Serial ports: unit, parity, handshake, protocol, _number, b rate.
        {&ser_name, "ser2oh", 1, {2L, 1L, -1L, -1L, 0L, 9600L}},
        {&ser_name, "ser2ohb", 1, {2L, 1L, -1L, -1L, 0L, 9600L}},  // rate separator without digits
        {&ser_name, "SER", 1, {1L, 0L, -1L, -1L, 0L, 9600L}},
        {&ser_name, "ser1sic_4b19200", 1, {1L, 4L, 0L, 1L, 4L, 19200L}},
        {&ser_name, "ser3MZ", 1, {3L, 3L, -1L, 0L, 0L, 9600L}},
        {&ser_name, "ser1b", 1, {1L, 0L, -1L, -1L, 0L, 9600L}},
        {&ser_name, "ser1B9600", -1, {}},  // the rate separator is case-sensitive
        {&ser_name, "ser1oo", -1, {}},     // one parity only
        {&ser_name, "ser1q", -1, {}},
        {&ser_name, "se", 0, {}},          // shorter than the prefix
        {&ser_name, "mdv1_ser", 0, {}},
        // Printer: f, t, _options, !command.
        {&prt_name, "prt", 1, {0L, 0L, nullptr, nullptr}},
        {&prt_name, "prt_-P lp2", 1, {0L, 0L, std::string("-P lp2"), nullptr}},
        {&prt_name, "prt!lpr -Plp2", 1, {0L, 0L, nullptr, std::string("lpr -Plp2")}},
        {&prt_name, "PRTft_-Plp", 1, {1L, 1L, std::string("-Plp"), nullptr}},
        {&prt_name, "prtt", 1, {0L, 1L, nullptr, nullptr}},
        {&prt_name, "prt_", 1, {0L, 0L, nullptr, nullptr}},  // empty text: the default
        {&prt_name, "PRTX", -1, {}},
        {&prt_name, "prttf", -1, {}},  // options in their order only
        // BOOT takes no parameters; the prefix ignores case.
        {&boot_name, "boot", 1, {}},
        {&boot_name, "Boot", 1, {}},
        {&boot_name, "BOOT", 1, {}},
        {&boot_name, "boot_x", -1, {}},
        {&boot_name, "boo", 0, {}},
        // Pseudo-terminals.
        {&pty_name, "pty", 1, {0L, -1L, std::string("")}},
        {&pty_name, "ptykt_ls -l", 1, {2L, 3L, std::string("ls -l")}},
        {&pty_name, "ptyIZ", 1, {1L, 0L, std::string("")}},
        {&pty_name, "ptyx", -1, {}},
        // Sockets: the host part stops at the colon, which starts the port part.
        {&tcp_name, "*tcp_localhost:80", 1, {std::string("localhost"), std::string("80")}},
        {&tcp_name, "*TCP_:8080", 1, {std::string(""), std::string("8080")}},
        {&tcp_name, "*tcp_host", 1, {std::string("host"), std::string("")}},
        {&tcp_name, "*tcp", 1, {std::string(""), std::string("")}},
        {&udp_name, "*udp_a:1", 1, {std::string("a"), std::string("1")}},
        {&uxs_name, "*uxs_/tmp/s", 1, {std::string("/tmp/s"), std::string("")}},
        {&uxd_name, "*uxd", 1, {std::string(""), std::string("")}},
        {&tcp_name, "*tcpx", -1, {}},
        {&tcp_name, "tcp_localhost:80", 0, {}},
        {&sck_name, "*sck_", 1, {}},
        {&sck_name, "*sck_1", -1, {}},
        // Sound.
        {&sound_name, "sound", 1, {-1L, -1L, 0L, -1L, 20001L}},
        {&sound_name, "soundrsx5_8000", 1, {long{'r'}, long{'s'}, long{'x'}, long{'5'}, 8000L}},
        {&sound_name, "SOUNDM", 1, {-1L, long{'m'}, 0L, -1L, 20001L}},
        {&sound_name, "sound0", -1, {}},
        // The host-path file system's name is its prefix alone.
        {&vfs_name, "vfs_", 1, {}},
        {&vfs_name, "vfs_/etc", -1, {}},
        // Console and screen.
        {&con_name, "con", 1, {448L, 180L, 32L, 16L, -1L}},
        {&con_name, "con_512x256a0x0_128", 1, {512L, 256L, 0L, 0L, 128L}},
        {&con_name, "CON_", 1, {448L, 180L, 32L, 16L, -1L}},
        {&con_name, "con__128", 1, {448L, 180L, 32L, 16L, 128L}},
        {&scr_name, "scr_700x500a0x0", 1, {700L, 500L, 0L, 0L, -1L}},
        {&scr_name, "scr_100X50", -1, {}},  // the separators are exact characters
        {&scr_name, "scrx", 1, {448L, 180L, 32L, 16L, -1L}},  // x without digits takes the default
        {&scr_name, "scr_1a2a3", -1, {}},
        {&con_name, "scr_", 0, {}},
    };
    return all;
}

void expect_values(const NameCase& c, const open_arg* got)
{
    for (size_t k = 0; k < c.values.size(); ++k) {
        const Want& w = c.values[k];
        if (auto* n = std::get_if<long>(&w)) {
            EXPECT_EQ(got[k].i, *n) << describe(c) << " parameter " << k;
        } else if (auto* s = std::get_if<std::string>(&w)) {
            ASSERT_NE(got[k].s, nullptr) << describe(c) << " parameter " << k;
            EXPECT_EQ(std::string(got[k].s), *s) << describe(c) << " parameter " << k;
        } else {
            EXPECT_EQ(got[k].s, nullptr) << describe(c) << " parameter " << k;
        }
    }
}

TEST(DecodeName, EveryPatternWithWellFormedAndMalformedNames)
{
    for (const NameCase& c : cases()) {
        open_arg par[8];
        for (auto& p : par) p.i = 0x5A5A;
        int r = decode_name(std::string_view(c.name), c.pattern, par);
        EXPECT_EQ(r, c.result) << describe(c);
        if (r == 1 && c.result == 1) expect_values(c, par);
    }
}

TEST(DecodeName, ReadsTheQdosStringInEmulatedMemory)
{
    TestMachine m;
    poke_qstr(0x30000, "prt_-Plp2 trailing");
    poke_b(0x30000 + 2 + 18, 'Z');  // past the string: must not be read
    open_arg par[4];
    ASSERT_EQ(decode_name(0x30000u, &prt_name, par), 1);
    EXPECT_STREQ(par[2].s, "-Plp2 trailing");
}

TEST(DecodeName, OverlongNamesAreBad)
{
    open_arg par[8];
    std::string name = "prt_" + std::string(1020, 'a');  // 1024 characters: still fine
    EXPECT_EQ(decode_name(std::string_view(name), &prt_name, par), 1);
    EXPECT_EQ(std::string(par[2].s).size(), 1020u);
    name += "a";
    EXPECT_EQ(decode_name(std::string_view(name), &prt_name, par), -1);
}

TEST(DecodeName, TextValuesAreCopiesOfTheirPart)
{
    // The host part and the port part are separate terminated texts, not pointers into
    // the rest of the name.
    open_arg par[2];
    ASSERT_EQ(decode_name(std::string_view("*tcp_abc:12"), &tcp_name, par), 1);
    EXPECT_STREQ(par[0].s, "abc");
    EXPECT_STREQ(par[1].s, "12");
}

TEST(MyStrchr, IgnoresCaseForLettersOnly)
{
    const char* t = "OEMS_";
    EXPECT_EQ(my_strchr(t, 'e'), t + 1);
    EXPECT_EQ(my_strchr(t, 'S'), t + 3);
    EXPECT_EQ(my_strchr(t, '_'), t + 4);
    EXPECT_EQ(my_strchr(t, 'x'), nullptr);
    EXPECT_EQ(my_strchr(t, 0), t + 5);
}

}  // namespace
