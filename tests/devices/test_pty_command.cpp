// The command line of a PTY channel: rewriting and cutting into words, without a shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/pty_command.h"

namespace {

// Feeds whole command lines to the splitter and the rewriter and compares the exact results.
// Quotes stay in the words, blanks inside them are kept, and a redirection operator becomes a word
// of its own.
struct Case {
    const char* text;
    std::vector<std::string> words;
};

TEST(PtyCommand, WordsOfCommandLines)
{
    const Case cases[] = {
        {"ls  -l", {"ls", "-l"}},
        {"ls \t-l", {"ls", "-l"}},
        {"cat 'a b'", {"cat", "'a b'"}},
        {"cat 'a  b'x", {"cat", "'a  b'x"}},
        {"sort<in", {"sort", "<", "in"}},
        {"cmd 2>>log", {"cmd", "2>>", "log"}},
        {"cmd>out", {"cmd", ">", "out"}},
        {"cmd 'x>y'", {"cmd", "'x>y'"}},
        {"  echo   hello  ", {"echo", "hello"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(pty_command_words(c.text), c.words) << c.text;
}

TEST(PtyCommand, RewritingKeepsQuotedTextAndSpacesRedirections)
{
    EXPECT_EQ(pty_rewrite_command("a   b"), "a b");
    EXPECT_EQ(pty_rewrite_command("'a   b'"), "'a   b'");
    EXPECT_EQ(pty_rewrite_command("sort<in"), "sort < in");
    // The typed blank stays and one more is put before the operator, which takes its digit along,
    // hence two blanks ahead of "2>".
    EXPECT_EQ(pty_rewrite_command("x 2>e"), "x  2> e");
}

}  // namespace
