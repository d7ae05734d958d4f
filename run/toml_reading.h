#pragma once

// What the readers of the program's TOML files (check files, plant files, controller scripts, GPIO and
// AVR maps) share: a mistake found at a line of the file, and the parse that turns a syntax error or a
// mistake into "PATH:LINE: what". The file's text comes from readInputFile.

#include "run/expected.h"
#include "run/input_file.h"

#include <string>
#include <string_view>
#include <toml++/toml.h>

namespace pasteurizer::toml_reading {

/// A mistake at a line of the file (0: in the file as a whole), thrown by a reader and reported by
/// parseFile.
struct Mistake {
    int line;
    std::string what;
};

/// The line a node or a key of the file starts on.
template <class Node> int lineOf(const Node& node) {
    return static_cast<int>(node.source().begin.line);
}

/// Parses `text`, the file at `path`, and hands its top table to `read`: its result, or the syntax error
/// or the Mistake it threw as "PATH:LINE: what is wrong" ("PATH: what is wrong" without a line).
template <class Result, class Read>
Expected<Result> parseFile(std::string_view text, const std::string& path, Read&& read) {
    try {
        return read(toml::parse(text, path));
    } catch (const toml::parse_error& e) {
        return Failure::at(path, static_cast<int>(e.source().begin.line), e.description());
    } catch (const Mistake& m) {
        return m.line > 0 ? Failure::at(path, m.line, m.what) : Failure::in(path, m.what);
    }
}

} // namespace pasteurizer::toml_reading
