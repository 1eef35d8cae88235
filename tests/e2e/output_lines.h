// Looking for lines in what zk printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

inline bool has_line(const std::string& out, const std::string& line)
{
    for (const std::string& l : lines_of(out))
        if (l == line) return true;
    return false;
}

// Whether the lines `want` appear among the output's lines in this order (other lines, such
// as the program listing that SuperBASIC shows as lines are entered, may come between).
inline bool has_lines_in_order(const std::string& out, const std::vector<std::string>& want)
{
    size_t k = 0;
    for (const std::string& l : lines_of(out))
        if (k < want.size() && l == want[k]) ++k;
    return k == want.size();
}
