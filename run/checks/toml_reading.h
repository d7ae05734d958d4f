#pragma once

// What the readers of the program's TOML files (check files, controller scripts) share: the file's text,
// a mistake found at a line of it, and the parse that turns a syntax error or a mistake into
// "PATH:LINE: what".

#include "run/input_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <toml++/toml.h>
#include <variant>

namespace pasteurizer::toml_reading {

/// A mistake at a line of the file, thrown by a reader and reported by parseFile.
struct Mistake {
    int line;
    std::string what;
};

/// The line a node of the file starts on.
inline int lineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

/// The whole text of the file at `path`, `what` naming it in messages; none, with the reason in `error`,
/// when it cannot be read or is too large (readInputFile).
inline std::optional<std::string> readText(const std::string& path, std::string_view what,
                                           std::string& error) {
    return readInputFile(path, what, error);
}

/// Parses `text`, the file at `path`, and hands its top table to `read`: its result, or the syntax error
/// or the Mistake it threw as "PATH:LINE: what is wrong".
template <class Result, class Read>
std::variant<Result, std::string> parseFile(std::string_view text, const std::string& path, Read&& read) {
    try {
        return read(toml::parse(text, path));
    } catch (const toml::parse_error& e) {
        return path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    } catch (const Mistake& m) {
        return path + ":" + std::to_string(m.line) + ": " + m.what;
    }
}

} // namespace pasteurizer::toml_reading
