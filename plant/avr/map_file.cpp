/*
 * Reads the wiring between controller signals and AVR pins from TOML and accepts it only if it is
 * complete and unambiguous. readMapFile() loads the text and hands it to parseMap(), which runs
 * readMap() through the shared TOML reader. Inside, the first problem is thrown as a Mistake with
 * its line, or with 0 where no line applies, and no partly filled map is returned.
 */
#include "plant/avr/map_file.h"

#include "run/toml_reading.h"

#include <algorithm>
#include <toml++/toml.h>

namespace pasteurizer::avr {
namespace {

using toml_reading::lineOf;
using toml_reading::Mistake;

template <std::size_t N> std::string listed(const std::array<const char*, N>& names) {
    std::string text;
    for (const char* name : names) {
        text.append(text.empty() ? "" : ", ").append(name);
    }
    return text;
}

// One of the two tables of pins: every signal once, nothing else.
template <std::size_t N>
void readPins(const toml::table& root, const char* tableName, const std::array<const char*, N>& signals,
              std::array<Pin, N>& pins) {
    const toml::node* node = root.get(tableName);
    if (node == nullptr || !node->is_table()) {
        throw node == nullptr ? Mistake{0, std::string("there is no [") + tableName + "] table"}
                              : Mistake{lineOf(*node), std::string(tableName) + " must be a table"};
    }
    const toml::table& table = *node->as_table();
    // Records which signals were seen, by their index in the names array, so that keys may come in
    // any order and the loop at the end can name a missing one.
    std::array<bool, N> given{};
    for (const auto& [key, value] : table) {
        const std::string name(key.str());
        const auto signal =
            std::find_if(signals.begin(), signals.end(), [&name](const char* s) { return name == s; });
        if (signal == signals.end()) {
            throw Mistake{lineOf(key), "unknown key \"" + name + "\" in [" + tableName + "] (the keys are " +
                                           listed(signals) + ")"};
        }
        const auto* text = value.as_string();
        // A value that is not a string takes the same path as a malformed pin name and gets the
        // same message.
        const auto pin = text != nullptr ? parsePin(text->get()) : std::nullopt;
        if (!pin) {
            throw Mistake{lineOf(value),
                          name + " takes a pin as its port and bit, such as \"PD4\" (ports A to L)"};
        }
        // A signal's place in the names array is also its place in the pin array, so the two must
        // keep the same order.
        const auto index = static_cast<std::size_t>(signal - signals.begin());
        pins[index] = *pin;
        given[index] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!given[i]) {
            throw Mistake{lineOf(table), std::string("[") + tableName + "] has no " + signals[i]};
        }
    }
}

PinMap readMap(const toml::table& root) {
    for (const auto& [key, value] : root) {
        if (key.str() != "controller_outputs" && key.str() != "controller_inputs") {
            throw Mistake{lineOf(key), "unknown key \"" + std::string(key.str()) +
                                           "\" (the keys are controller_outputs and controller_inputs)"};
        }
    }
    PinMap map;
    readPins(root, "controller_outputs", controllerOutputNames, map.controllerOutputs);
    readPins(root, "controller_inputs", controllerInputNames, map.controllerInputs);
    // Runs after both tables are filled, since an output and an input could claim the same pin.
    if (auto once = checkPinsUsedOnce(map); !once) {
        throw Mistake{0, once.error().message()};
    }
    return map;
}

} // namespace

Expected<PinMap> parseMap(std::string_view text, const std::string& path) {
    return toml_reading::parseFile<PinMap>(text, path, readMap);
}

Expected<PinMap> readMapFile(const std::string& path) {
    const auto text = readInputFile(path, "AVR pin map");
    if (!text) {
        return text.error();
    }
    return parseMap(*text, path);
}

} // namespace pasteurizer::avr
