#include "plant/avr/map_file.h"

#include "run/input_file.h"

#include <algorithm>
#include <toml++/toml.h>

namespace pasteurizer::avr {
namespace {

struct Fault {
    std::string what;
    toml::source_index line = 0; // 0: the fault has no line
};

template <typename Node> Fault faultAt(const Node& node, std::string what) {
    return {std::move(what), node.source().begin.line};
}

template <std::size_t N> std::string listed(const std::array<const char*, N>& names) {
    std::string text;
    for (const char* name : names) {
        text.append(text.empty() ? "" : ", ").append(name);
    }
    return text;
}

// One of the two tables of pins: every signal once, nothing else.
template <std::size_t N>
std::optional<Fault> readPins(const toml::table& root, const char* tableName,
                              const std::array<const char*, N>& signals, std::array<Pin, N>& pins) {
    const toml::node* node = root.get(tableName);
    if (node == nullptr || !node->is_table()) {
        return node == nullptr ? Fault{std::string("there is no [") + tableName + "] table"}
                               : faultAt(*node, std::string(tableName) + " must be a table");
    }
    const toml::table& table = *node->as_table();
    std::array<bool, N> given{};
    for (const auto& [key, value] : table) {
        const std::string name(key.str());
        const auto signal =
            std::find_if(signals.begin(), signals.end(), [&name](const char* s) { return name == s; });
        if (signal == signals.end()) {
            return faultAt(key, "unknown key \"" + name + "\" in [" + tableName + "] (the keys are " +
                                    listed(signals) + ")");
        }
        const auto* text = value.as_string();
        const auto pin = text != nullptr ? parsePin(text->get()) : std::nullopt;
        if (!pin) {
            return faultAt(value, name + " takes a pin as its port and bit, such as \"PD4\" (ports A to L)");
        }
        const auto index = static_cast<std::size_t>(signal - signals.begin());
        pins[index] = *pin;
        given[index] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!given[i]) {
            return faultAt(table, std::string("[") + tableName + "] has no " + signals[i]);
        }
    }
    return std::nullopt;
}

std::variant<PinMap, Fault> readMap(const toml::table& root) {
    for (const auto& [key, value] : root) {
        if (key.str() != "controller_outputs" && key.str() != "controller_inputs") {
            return faultAt(key, "unknown key \"" + std::string(key.str()) +
                                    "\" (the keys are controller_outputs and controller_inputs)");
        }
    }
    PinMap map;
    if (auto fault = readPins(root, "controller_outputs", controllerOutputNames, map.controllerOutputs)) {
        return *fault;
    }
    if (auto fault = readPins(root, "controller_inputs", controllerInputNames, map.controllerInputs)) {
        return *fault;
    }
    if (auto once = checkPinsUsedOnce(map); !once) {
        return Fault{once.error().message()};
    }
    return map;
}

std::string located(const std::string& path, const Fault& fault) {
    return path + (fault.line > 0 ? ":" + std::to_string(fault.line) : std::string()) + ": " + fault.what;
}

} // namespace

std::variant<PinMap, std::string> parseMap(std::string_view text, const std::string& path) {
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& error) {
        return located(path, {std::string(error.description()), error.source().begin.line});
    }
    auto map = readMap(root);
    if (const auto* fault = std::get_if<Fault>(&map)) {
        return located(path, *fault);
    }
    return std::get<PinMap>(map);
}

std::variant<PinMap, std::string> readMapFile(const std::string& path) {
    std::string error;
    const auto text = readInputFile(path, "AVR pin map", error);
    if (!text) {
        return error;
    }
    return parseMap(*text, path);
}

} // namespace pasteurizer::avr
