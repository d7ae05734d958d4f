#include "run/faults/fault_scenario.h"

#include "run/input_file.h"
#include "run/signals/run_signals.h"

#include <sstream>
#include <toml++/toml.h>

namespace pasteurizer::faults {
namespace {

std::string where(const std::string& source, const toml::source_region& region) {
    return source + ":" + std::to_string(region.begin.line) + ": ";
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

std::optional<FaultKeys> keysIn(const toml::table& table, const std::string& source, std::string& error) {
    FaultKeys keys;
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
            error = where(source, key.source()) + "unknown key \"" + std::string(name) +
                    "\" in [[fault]]: the keys are line, kind, param, at and when";
            return std::nullopt;
        }
        if (!value || (name == "when" && node.as_string() == nullptr)) {
            error = where(source, node.source()) + "\"" + std::string(name) + "\" takes " +
                    (name == "when" ? "a condition in a string, such as \"level >= 10\""
                                    : "a string or a number");
            return std::nullopt;
        }
        if (value->find_first_not_of(" \t") == std::string::npos) {
            error = where(source, node.source()) + "\"" + std::string(name) + "\" is empty" +
                    (name == "when" ? ": give a condition, such as \"level >= 10\", or leave when out" : "");
            return std::nullopt;
        }
        *into = *value;
        keys.whenAt = name == "when" ? node.source() : keys.whenAt;
    }
    return keys;
}

// One [[fault]] table, read through the command line's grammar so both say the same.
std::optional<ArmedFault> faultIn(const toml::table& table, const std::string& source, std::string& error) {
    const auto keys = keysIn(table, source, error);
    if (!keys) {
        return std::nullopt;
    }
    if (keys->line.empty() || keys->kind.empty()) {
        error = where(source, table.source()) + "a [[fault]] needs a line and a kind";
        return std::nullopt;
    }
    if (!keys->at.empty() && !keys->when.empty()) {
        error = where(source, table.source()) + "a [[fault]] applies at a moment or when a condition holds, "
                                                "not both: give at or when";
        return std::nullopt;
    }
    // The condition's mistakes at its own line.
    if (const auto problem = keys->when.empty() ? std::nullopt : conditionProblem(keys->when)) {
        error = where(source, keys->whenAt) + "when: " + *problem;
        return std::nullopt;
    }
    std::string text = keys->line + "=" + keys->kind;
    text += keys->param.empty() ? "" : ":" + keys->param;
    text += keys->at.empty() ? "" : "@" + keys->at;
    text += keys->when.empty() ? "" : "@when:" + keys->when;
    auto armed = parseFault(text, error);
    if (!armed) {
        error = where(source, table.source()) + error;
    }
    return armed;
}

} // namespace

std::optional<Scenario> parseScenario(std::string_view text, const std::string& source, std::string& error) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        error = where(source, e.source()) + std::string(e.description());
        return std::nullopt;
    }
    Scenario scenario;
    for (const auto& [key, node] : root) {
        if (key.str() == "seed") {
            const auto* seed = node.as_integer();
            if (seed == nullptr || seed->get() < 0) {
                error = where(source, node.source()) + "seed takes a whole number from 0 up";
                return std::nullopt;
            }
            scenario.seed = static_cast<std::uint64_t>(seed->get());
        } else if (key.str() == "fault") {
            const auto* tables = node.as_array();
            if (tables == nullptr || !tables->is_array_of_tables()) {
                error = where(source, node.source()) + "faults are [[fault]] tables";
                return std::nullopt;
            }
            if (const auto tooMany = tooManyEntries(tables->size(), "[[fault]] tables")) {
                error = where(source, (*tables)[mostInputEntries].source()) + *tooMany;
                return std::nullopt;
            }
            for (const auto& entry : *tables) {
                auto armed = faultIn(*entry.as_table(), source, error);
                if (!armed) {
                    return std::nullopt;
                }
                scenario.faults.push_back(*armed);
            }
        } else {
            error = where(source, key.source()) + "unknown key \"" + std::string(key.str()) +
                    "\": a scenario has a seed and [[fault]] tables";
            return std::nullopt;
        }
    }
    if (scenario.faults.empty()) {
        // An empty file, one of comments only or one cut short would otherwise arm nothing without a word.
        error = source + ":1: no [[fault]] table: a scenario arms at least one fault";
        return std::nullopt;
    }
    return scenario;
}

std::optional<Scenario> readScenarioFile(const std::string& path, std::string& error) {
    const auto text = readInputFile(path, "fault scenario");
    if (!text) {
        error = text.error().message();
        return std::nullopt;
    }
    return parseScenario(*text, path, error);
}

} // namespace pasteurizer::faults
