/*
 * Reads a GPIO map from TOML text into a LineMap, refusing whatever it does not recognise.
 * readMap() checks the top-level keys, has readLines() fill each of the two signal tables through
 * readLine(), and last looks for a line used twice. A fault is thrown as a Mistake carrying a
 * source line and a message, which ends the reading at the first one found. readMapFile() fetches
 * the text and parseMap() hands it with readMap() to the shared TOML reader.
 */
#include "plant/gpio/map_file.h"

#include "run/toml_reading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <toml++/toml.h>

namespace pasteurizer::gpio {
namespace {

using toml_reading::lineOf;
using toml_reading::Mistake;

const std::array<std::pair<const char*, Bias>, 4> biasNames{{{"as-is", Bias::AsIs},
                                                             {"disabled", Bias::Disabled},
                                                             {"pull-up", Bias::PullUp},
                                                             {"pull-down", Bias::PullDown}}};

// A line given as a number, a name, or a table { line = ..., active_low = ... }.
LineRef readLine(const std::string& signal, const toml::node& node) {
    const std::string takes =
        signal + " takes a line number, a line name or { line = ..., active_low = true }";
    // Points at the value that identifies the line: the node itself for a bare number or name, the
    // table's `line` entry otherwise. A bare value leaves activeLow false.
    const toml::node* line = &node;
    LineRef ref;
    if (const toml::table* table = node.as_table(); table != nullptr) {
        line = table->get("line");
        if (line == nullptr) {
            throw Mistake{lineOf(node), signal + " has no line: " + takes};
        }
        // Goes through all the keys so that a misspelt active_low is reported; ignored, it would
        // leave the signal with the wrong polarity.
        for (const auto& [key, value] : *table) {
            if (key.str() == "active_low") {
                if (!value.is_boolean()) {
                    throw Mistake{lineOf(value), signal + ": active_low takes true or false"};
                }
                ref.activeLow = value.as_boolean()->get();
            } else if (key.str() != "line") {
                throw Mistake{lineOf(key), signal + ": unknown key \"" + std::string(key.str()) +
                                               "\" (the keys are line and active_low)"};
            }
        }
    }
    if (const auto* number = line->as_integer(); number != nullptr) {
        // The bound keeps the 64-bit TOML integer within `unsigned` for the cast below. Whether
        // the chip really has the line is found out only when the driver looks it up.
        if (number->get() < 0 || number->get() > 0xFFFF) {
            throw Mistake{lineOf(*line),
                          signal + ": no line has the number " + std::to_string(number->get())};
        }
        ref.offset = static_cast<unsigned>(number->get());
    } else if (const auto* name = line->as_string(); name != nullptr && !name->get().empty()) {
        // An empty string is refused above, since an empty name in a LineRef means that the line
        // goes by its number.
        ref.name = name->get();
    } else {
        throw Mistake{lineOf(*line), takes};
    }
    return ref;
}

// A key that names no signal: the fault names the keys there are.
template <std::size_t N>
Mistake unknownKey(const toml::key& key, const char* tableName, const std::array<const char*, N>& signals,
                   bool takesBias) {
    // Joins the names with commas, such as "drain_pump, inlet_valve, heater, chiller"; the first
    // gets no comma because the text is still empty.
    std::string known;
    for (const char* signal : signals) {
        known.append(known.empty() ? "" : ", ").append(signal);
    }
    return Mistake{lineOf(key), "unknown key \"" + std::string(key.str()) + "\" in [" + tableName +
                                    "] (the keys are " + known + (takesBias ? " and bias)" : ")")};
}

// One of the two tables of lines: every signal once, nothing else but the input's bias.
template <std::size_t N>
void readLines(const toml::table& root, const char* tableName, const std::array<const char*, N>& signals,
               std::array<LineRef, N>& lines, std::array<toml::source_index, N>& where, Bias* bias) {
    // `where` must come in zeroed: it receives the source line of each signal's key, and a zero
    // left at the end marks a signal the table lacks. `bias` is null for a table that takes no
    // such key.
    const toml::node* node = root.get(tableName);
    if (node == nullptr || !node->is_table()) {
        throw node == nullptr ? Mistake{0, std::string("there is no [") + tableName + "] table"}
                              : Mistake{lineOf(*node), std::string(tableName) + " must be a table"};
    }
    const toml::table& table = *node->as_table();
    for (const auto& [key, value] : table) {
        const std::string name(key.str());
        if (bias != nullptr && name == "bias") {
            const auto* text = value.as_string();
            // A value that is not text gives a null `text`, matches no entry and so ends in the
            // same message as an unknown word.
            const auto found = std::find_if(biasNames.begin(), biasNames.end(), [text](const auto& entry) {
                return text != nullptr && text->get() == entry.first;
            });
            if (found == biasNames.end()) {
                throw Mistake{lineOf(value),
                              "bias takes \"as-is\", \"disabled\", \"pull-up\" or \"pull-down\""};
            }
            *bias = found->second;
            continue;
        }
        const auto signal =
            std::find_if(signals.begin(), signals.end(), [&name](const char* s) { return name == s; });
        if (signal == signals.end()) {
            throw unknownKey(key, tableName, signals, bias != nullptr);
        }
        // The index comes from the signal's name, so the order of the keys in the file does not
        // matter.
        const auto index = static_cast<std::size_t>(signal - signals.begin());
        lines[index] = readLine(name, value);
        where[index] = key.source().begin.line;
    }
    // TOML source lines count from 1, so zero can only mean that the key was not seen.
    for (std::size_t i = 0; i < N; ++i) {
        if (where[i] == 0) {
            throw Mistake{lineOf(table), std::string("[") + tableName + "] has no " + signals[i]};
        }
    }
}

LineMap readMap(const toml::table& root) {
    LineMap map;
    // Settles the chip and rejects stray keys; the two tables are only let through here and read
    // below. Without a chip key the LineMap's default stays.
    for (const auto& [key, value] : root) {
        if (key.str() == "chip") {
            if (!value.is_string() || value.as_string()->get().empty()) {
                throw Mistake{lineOf(value),
                              "chip takes the chip's name, path, label or number as text, such as "
                              "\"gpiochip0\""};
            }
            map.chip = value.as_string()->get();
        } else if (key.str() != "controller_outputs" && key.str() != "controller_inputs") {
            throw Mistake{lineOf(key),
                          "unknown key \"" + std::string(key.str()) +
                              "\" (the keys are chip, controller_outputs and controller_inputs)"};
        }
    }
    // Kept beside the map so that a line used twice can be reported where its second signal stands
    // in the file.
    std::array<toml::source_index, 4> outputLines{};
    std::array<toml::source_index, 8> inputLines{};
    // Only the controller's outputs are read as inputs by the board, so only their table takes a
    // bias; in the other table the key is unknown.
    readLines(root, "controller_outputs", controllerOutputNames, map.controllerOutputs, outputLines,
              &map.inputBias);
    readLines(root, "controller_inputs", controllerInputNames, map.controllerInputs, inputLines, nullptr);
    // Runs after both tables are complete, because a clash may span them: heater and D0 both on 17
    // give second = 4, which is inputLines[0].
    if (const auto twice = lineUsedTwice(map)) {
        const toml::source_index line =
            twice->second < 4 ? outputLines[twice->second] : inputLines[twice->second - 4];
        throw Mistake{static_cast<int>(line), twice->message};
    }
    return map;
}

} // namespace

Expected<LineMap> parseMap(std::string_view text, const std::string& path) {
    return toml_reading::parseFile<LineMap>(text, path, readMap);
}

Expected<LineMap> readMapFile(const std::string& path) {
    const auto text = readInputFile(path, "GPIO map");
    // A file that cannot be read returns the reader's own error; parsing starts only with its text
    // in hand.
    if (!text) {
        return text.error();
    }
    return parseMap(*text, path);
}

} // namespace pasteurizer::gpio
