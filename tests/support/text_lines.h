#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace pasteurizer::testing {

/// A text's lines, without their line ends: a fake device's or a program's notes, one a line.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace pasteurizer::testing
