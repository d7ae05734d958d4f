/*
 * Reads whole sets of faults, either from a TOML scenario with a seed and [[fault]] tables or from
 * a plain list with one fault a line. Both forms hand each fault to parseFault() as text, so they
 * share its grammar and messages, and the code here adds the source and the line. The functions
 * that take a path fetch the text and pass it to those that take text. A set is read whole or not
 * at all: the first mistake ends the reading, and a set without a fault is a failure too.
 */
#include "run/faults/fault_scenario.h"

#include "run/input_file.h"
#include "run/signals/run_signals.h"

#include <cstdio>
#include <sstream>
#include <toml++/toml.h>

namespace pasteurizer::faults {
namespace {

// "SOURCE:LINE: what", at the line where `region` begins.
Failure at(const std::string& source, const toml::source_region& region, std::string_view what) {
    return Failure::at(source, static_cast<int>(region.begin.line), what);
}

// A value as the fault grammar writes it: a string as it is, a number in its shortest form.
std::optional<std::string> textOf(const toml::node& node) {
    if (const auto* s = node.as_string()) {
        return s->get();
    }
    if (const auto* i = node.as_integer()) {
        return std::to_string(i->get());
    }
    if (const auto* f = node.as_floating_point()) {
        // The stream's default format drops a zero fraction: 2.0 becomes "2", which still reads as
        // a whole number of ticks.
        std::ostringstream out;
        out << f->get();
        return out.str();
    }
    return std::nullopt;
}

// A [[fault]] table's values as texts, and where its condition is written.
struct FaultKeys {
    std::string line;
    std::string kind;
    std::string param;
    std::string at;
    std::string when;
    toml::source_region whenAt;
};

Expected<FaultKeys> keysIn(const toml::table& table, const std::string& source) {
    FaultKeys keys;
    // toml++ keeps a table sorted by key, so of several mistakes the one reported is the first by
    // key, not the first in the file.
    for (const auto& [key, node] : table) {
        const auto value = textOf(node);
        const std::string_view name = key.str();
        std::string* into = name == "line"    ? &keys.line
                            : name == "kind"  ? &keys.kind
                            : name == "param" ? &keys.param
                            : name == "at"    ? &keys.at
                            : name == "when"  ? &keys.when
                                              : nullptr;
        if (into == nullptr) {
            return at(source, key.source(),
                      "unknown key \"" + std::string(name) +
                          "\" in [[fault]]: the keys are line, kind, param, at and when");
        }
        // A number is let through for the other keys and judged later by parseFault(): `at = 20`
        // becomes "20", which it refuses for want of a unit.
        if (!value || (name == "when" && node.as_string() == nullptr)) {
            return at(source, node.source(),
                      "\"" + std::string(name) + "\" takes " +
                          (name == "when" ? "a condition in a string, such as \"level >= 10\""
                                          : "a string or a number"));
        }
        // faultIn() takes an empty text to mean that the key was not given, so a blank value must
        // stop here or it would be dropped silently.
        if (value->find_first_not_of(" \t") == std::string::npos) {
            return at(
                source, node.source(),
                "\"" + std::string(name) + "\" is empty" +
                    (name == "when" ? ": give a condition, such as \"level >= 10\", or leave when out" : ""));
        }
        *into = *value;
        keys.whenAt = name == "when" ? node.source() : keys.whenAt;
    }
    return keys;
}

// One [[fault]] table, read through the command line's grammar so both say the same.
Expected<ArmedFault> faultIn(const toml::table& table, const std::string& source) {
    const auto keys = keysIn(table, source);
    if (!keys) {
        return keys.error();
    }
    if (keys->line.empty() || keys->kind.empty()) {
        return at(source, table.source(), "a [[fault]] needs a line and a kind");
    }
    if (!keys->at.empty() && !keys->when.empty()) {
        return at(source, table.source(),
                  "a [[fault]] applies at a moment or when a condition holds, not both: give at or when");
    }
    // The condition's mistakes at its own line.
    if (!keys->when.empty()) {
        // parseFault() checks the condition again, but its failures are reported at the table's
        // first line; checking here first points at the line of `when`.
        if (const auto compiles = checkCondition(keys->when); !compiles) {
            return at(source, keys->whenAt, "when: " + compiles.error().message());
        }
    }
    // The parts must follow the grammar's order, parameter before '@'. Line "d3", kind "stuck0"
    // and when "level >= 10" give "d3=stuck0@when:level >= 10".
    std::string text = keys->line + "=" + keys->kind;
    text += keys->param.empty() ? "" : ":" + keys->param;
    text += keys->at.empty() ? "" : "@" + keys->at;
    text += keys->when.empty() ? "" : "@when:" + keys->when;
    auto armed = parseFault(text);
    if (!armed) {
        return at(source, table.source(), armed.error().message());
    }
    return armed;
}

} // namespace

Expected<Scenario> parseScenario(std::string_view text, const std::string& source) {
    toml::table root;
    // toml++ reports bad syntax by throwing; caught here, it reaches the caller as a Failure like
    // the other mistakes.
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        return at(source, e.source(), e.description());
    }
    Scenario scenario;
    for (const auto& [key, node] : root) {
        if (key.str() == "seed") {
            const auto* seed = node.as_integer();
            // TOML integers are signed, so a negative seed has to be refused before the cast,
            // which would turn it into a huge one.
            if (seed == nullptr || seed->get() < 0) {
                return at(source, node.source(), "seed takes a whole number from 0 up");
            }
            scenario.seed = static_cast<std::uint64_t>(seed->get());
        } else if (key.str() == "fault") {
            const auto* tables = node.as_array();
            // A [fault] in single brackets is one table, not an array, and is refused. The test
            // also lets the loop below dereference as_table() without a check.
            if (tables == nullptr || !tables->is_array_of_tables()) {
                return at(source, node.source(), "faults are [[fault]] tables");
            }
            if (auto fits = checkEntryCount(tables->size(), "[[fault]] tables"); !fits) {
                // Indexes count from 0, so this is the first table past the limit. It exists only
                // as long as checkEntryCount() refuses nothing up to mostInputEntries.
                return at(source, (*tables)[mostInputEntries].source(), fits.error().message());
            }
            for (const auto& entry : *tables) {
                auto armed = faultIn(*entry.as_table(), source);
                if (!armed) {
                    return std::move(armed).error();
                }
                // The file's order is kept, and it matters: FaultLayer applies faults that fall
                // due together in the order they were armed.
                scenario.faults.push_back(*std::move(armed));
            }
        } else {
            return at(source, key.source(),
                      "unknown key \"" + std::string(key.str()) +
                          "\": a scenario has a seed and [[fault]] tables");
        }
    }
    if (scenario.faults.empty()) {
        // An empty file, one of comments only or one cut short would otherwise arm nothing without a word.
        return Failure::at(source, 1, "no [[fault]] table: a scenario arms at least one fault");
    }
    return scenario;
}

Expected<Scenario> readScenarioFile(const std::string& path) {
    const auto text = readInputFile(path, "fault scenario");
    if (!text) {
        return text.error();
    }
    return parseScenario(*text, path);
}

Expected<std::vector<ArmedFault>> parseFaultList(std::string_view text, const std::string& source) {
    std::vector<ArmedFault> faults;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Blank and comment lines count too, so that the number matches the line in the file.
        ++number;
        // A '#' starts a comment wherever it stands, within a condition too; with none, find()
        // gives npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        const std::size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first == std::string_view::npos) {
            continue; // blank, or a comment
        }
        // "  d3=stuck0 " has its first character at 2 and its last at 10, so 10 - 2 + 1 = 9
        // characters are kept. The '\r' of a Windows line ending goes with the blanks.
        line = line.substr(first, line.find_last_not_of(" \t\r\f\v") - first + 1);
        if (auto fits = checkEntryCount(faults.size() + 1, "faults"); !fits) {
            return Failure::at(source, number, fits.error().message());
        }
        auto armed = parseFault(line);
        if (!armed) {
            return Failure::at(source, number, std::string(line) + ": " + armed.error().message());
        }
        faults.push_back(*std::move(armed));
    }
    if (faults.empty()) {
        // An empty file or pipe would otherwise arm nothing without a word.
        return Failure::in(source,
                           "no fault in it: a fault list has a fault a line, written as --fault takes "
                           "it, such as d3=stuck0@20s");
    }
    return faults;
}

Expected<std::vector<ArmedFault>> readFaultList(const std::string& path) {
    const bool standardInput = path == standardInputName;
    const std::string name = standardInput ? std::string(standardInputWords) : path;
    const auto text =
        standardInput ? readInputStream(stdin, name, "fault list") : readInputFile(path, "fault list");
    if (!text) {
        return text.error();
    }
    return parseFaultList(*text, name);
}

} // namespace pasteurizer::faults
