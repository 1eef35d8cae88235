// Selection text to the QL's character set, and the held keys that make X's auto-repeat.
#include <gtest/gtest.h>

#include <string>

#include "drivers/charset.h"
#include "hw/ipc_keyboard.h"
#include "x11/clipboard.h"
#include "x11/keyboard.h"

namespace {

TEST(Selection, TextBecomesQlCharactersWithEnterAtLineEnds)
{
    init_iso();
    struct Case {
        const char* text;
        bool utf8;
        std::string ql;
    } cases[] = {
        {"PRINT 42\n", true, "PRINT 42\n"},
        {"a\r\nb\rc\n", true, "a\nb\nc\n"},
        {"\xC3\xA4\xC2\xA3", true, std::string("\x80\x60", 2)},  // a umlaut, pound
        {"\xE2\x82\xAC!", true, "?!"},                           // the euro sign has no QL code
        {"\xC3", true, "?"},                                     // cut off in a character
        {"\xE4\xA3", false, std::string("\x80\x60", 2)},         // the same in ISO 8859-1
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(selection_to_ql(c.text, c.utf8), c.ql) << c.text;
}

TEST(HeldKeys, APressOfAKeyAlreadyDownIsTheServersRepeat)
{
    release_all_keys();
    EXPECT_FALSE(key_repeats(38, 1));
    EXPECT_TRUE(key_repeats(38, 1));
    EXPECT_TRUE(key_repeats(38, 1));
    EXPECT_FALSE(key_repeats(39, 1)) << "another key is a new press";
    EXPECT_FALSE(key_repeats(38, 0));
    EXPECT_FALSE(key_repeats(38, 1)) << "pressed again after its release";
    // Keys released in another window: the next press is new, and the QL sees nothing held.
    ipc.keyrow[4] = 1 << 4;
    ipc.shift = 1;
    ipc.key_down = 1;
    release_all_keys();
    EXPECT_FALSE(key_repeats(38, 1));
    EXPECT_FALSE(key_repeats(39, 1));
    EXPECT_EQ(ipc.keyrow[4], 0);
    EXPECT_EQ(ipc.shift, 0);
    EXPECT_EQ(ipc.key_down, 0);
    release_all_keys();
}

}  // namespace
