#include "run/faults/fault_scenario.h"

#include <fstream>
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

// One [[fault]] table, read through the command line's grammar so both say the same.
std::optional<ArmedFault> faultIn(const toml::table& table, const std::string& source, std::string& error) {
    std::string text;
    std::string kind;
    std::string param;
    std::string at;
    for (const auto& [key, node] : table) {
        const auto value = textOf(node);
        const std::string_view name = key.str();
        std::string* into = name == "line"    ? &text
                            : name == "kind"  ? &kind
                            : name == "param" ? &param
                            : name == "at"    ? &at
                                              : nullptr;
        if (into == nullptr) {
            error = where(source, key.source()) + "unknown key \"" + std::string(name) +
                    "\" in [[fault]]: the keys are line, kind, param and at";
            return std::nullopt;
        }
        if (!value) {
            error = where(source, node.source()) + "\"" + std::string(name) + "\" takes a string or a number";
            return std::nullopt;
        }
        *into = *value;
    }
    if (text.empty() || kind.empty()) {
        error = where(source, table.source()) + "a [[fault]] needs a line and a kind";
        return std::nullopt;
    }
    text += "=" + kind;
    if (!param.empty()) {
        text += ":" + param;
    }
    if (!at.empty()) {
        text += "@" + at;
    }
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
    return scenario;
}

std::optional<Scenario> readScenarioFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot read the fault scenario";
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    return parseScenario(text.str(), path, error);
}

} // namespace pasteurizer::faults
