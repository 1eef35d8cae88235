// The command line of a PTY channel.
//
// There is no shell between the QL and the program: the name's text is cut into words here,
// so redirections reach the program as arguments of their own, and quotes only keep blanks
// inside a word (the quote characters stay, as the program is given them).
#include "devices/pty_command.h"

namespace {

bool is_redirect(char c) { return c == '<' || c == '>'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string pty_rewrite_command(std::string_view text)
{
    std::string out;
    bool quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\'') {
            quoted = !quoted;
            out += c;
            ++i;
        } else if (quoted) {
            out += c;
            ++i;
        } else if (c == ' ') {
            out += ' ';
            while (i < text.size() && text[i] == ' ') ++i;
        } else if (is_redirect(c) || (is_digit(c) && i + 1 < text.size() && is_redirect(text[i + 1]))) {
            out += ' ';
            if (is_digit(c)) out += text[i++];
            out += text[i++];
            if (i < text.size() && is_redirect(text[i])) out += text[i++];
            out += ' ';
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::vector<std::string> pty_split_command(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : text) {
        if (c == '\'') quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t')) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::vector<std::string> pty_command_words(std::string_view text) { return pty_split_command(pty_rewrite_command(text)); }
