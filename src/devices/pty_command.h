// The command line of a PTY channel: the text after the underscore of the name, made into
// the program and its arguments without a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Single quotes toggle quoting and are kept; outside quotes a run of spaces becomes one and
// a redirection (<, >, <<, >>, <>, optionally after one digit as in 2>>) gets a space on
// either side.
std::string pty_rewrite_command(std::string_view text);
// The words of a rewritten command, cut at spaces and tabs outside quotes; a quoted part
// stays in its word with its quote characters. Empty words do not count.
std::vector<std::string> pty_split_command(std::string_view text);
// Both steps; no words for an empty command.
std::vector<std::string> pty_command_words(std::string_view text);
