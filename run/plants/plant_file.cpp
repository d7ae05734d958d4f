/*
 * Turns the TOML text of a plant file into a PlantFile: the plant's own values from the top-level
 * keys, the bounds of a variant from the [variant] table. Reading a path leads through
 * readPlantFile() to parsePlantFile(), which hands the parsed table to plantIn(); that walks the
 * keys and calls boundsIn() for the nested table. Numbers pass through numberIn(), which checks
 * type and range, and the first bad key or value ends the reading with a thrown Mistake that
 * carries its line. A key left out keeps the default of its struct, so an empty file is a valid
 * one.
 */
#include "run/plants/plant_file.h"

#include "run/toml_reading.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace pasteurizer {
namespace {

using toml_reading::lineOf;
using toml_reading::Mistake;

namespace limits = plant_limits;

// Used to cap the hysteresis at topLevel - 2, or 19 steps; whether it also fits the sensor's own
// step is checked at the end of plantIn().
constexpr int topLevel = 21;

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// A number of the file: an integer or a float, within [low, high]; `what` names it in the error.
double numberIn(const toml::node& node, const std::string& what, double low, double high,
                std::string_view unit) {
    // Stays empty for a string, a boolean or a table, so a wrong type gets the same error as a
    // number out of range. Integers are widened, so 1 and 1.0 read alike.
    std::optional<double> value;
    if (const auto* i = node.as_integer()) {
        value = static_cast<double>(i->get());
    } else if (const auto* f = node.as_floating_point()) {
        value = f->get();
    }
    // TOML can spell nan, and a NaN is neither below low nor above high: without isfinite() it
    // would pass both comparisons.
    if (!value || !std::isfinite(*value) || *value < low || *value > high) {
        char range[96];
        std::snprintf(range, sizeof range, "from %g to %g", low, high);
        throw Mistake{lineOf(node), what + " takes a number " + range +
                                        (unit.empty() ? "" : " (" + std::string(unit) + ")")};
    }
    return *value;
}

// A share of the [variant] table: "30%" or 0.3, from 0 to 90 %.
double shareIn(const toml::node& node, std::string_view key) {
    if (const auto* s = node.as_string()) {
        const std::string& text = s->get();
        char* end = nullptr;
        const double percent = std::strtod(text.c_str(), &end);
        // The number must end exactly at the closing percent sign: "30%" gives 0.3, while "30 %"
        // and "30x%" are refused because strtod() stops earlier. The test for an empty text comes
        // first because back() needs a character.
        if (!text.empty() && text.back() == '%' && end == text.c_str() + text.size() - 1 &&
            std::isfinite(percent) && percent >= 0 && percent <= 90) {
            return percent / 100.0;
        }
        throw Mistake{lineOf(node), "\"" + std::string(key) +
                                        "\" in [variant] takes a share such as \"30%\" or "
                                        "0.3, from 0 to 90 %, not \"" +
                                        text + "\""};
    }
    // A bare number is the share itself, so 30 without a percent sign is refused rather than taken
    // as 30 %.
    return numberIn(node, quoted(key) + " in [variant]", 0.0, 0.9, "a share: 0.3 is 30 %");
}

// Reads the [variant] table; a bound not named there keeps its VariantBounds default. An unknown
// key is an error, so a misspelt one cannot silently leave a default in force.
VariantBounds boundsIn(const toml::table& table) {
    VariantBounds bounds;
    for (const auto& [key, node] : table) {
        const std::string_view name = key.str();
        if (name == "fill") {
            bounds.fill = shareIn(node, name);
        } else if (name == "drain") {
            bounds.drain = shareIn(node, name);
        } else if (name == "heating") {
            bounds.heating = shareIn(node, name);
        } else if (name == "chilling") {
            bounds.chilling = shareIn(node, name);
        } else if (name == "level_sensor") {
            const double steps = numberIn(node, "\"level_sensor\" in [variant]", 0, 10, "whole steps");
            // Compares by value, not by TOML type: 2.0 passes as 2 and 2.5 is refused, so the cast
            // below loses nothing.
            if (steps != std::floor(steps)) {
                throw Mistake{lineOf(node), "\"level_sensor\" in [variant] takes whole steps"};
            }
            bounds.sensorLevel = static_cast<int>(steps);
        } else if (name == "start_temperature") {
            bounds.startTemperature = numberIn(node, "\"start_temperature\" in [variant]", 0, 20, "°F");
        } else {
            throw Mistake{lineOf(node), "unknown key \"" + std::string(name) +
                                            "\" in [variant]: the keys are fill, drain, heating, chilling, "
                                            "level_sensor and start_temperature"};
        }
    }
    return bounds;
}

// The plant's values, each read by its key.
PlantFile plantIn(const toml::table& top) {
    PlantFile file;
    // Refers into `file`, so what is set through `p` is in the result returned.
    PlantParameters& p = file.plant;
    std::optional<double> hysteresis;
    int hysteresisLine = 0;
    // Keyed by phase rather than by key, so the two spellings of one rate collide; std::less<>
    // lets find() take a string_view.
    std::map<std::string, int, std::less<>> rateKeys; // "fill" or "drain": the line its rate was set on
    // Stores a rate in steps per tick whichever way it was written: fill_ticks_per_step = 4
    // becomes 1.0 / 4 = 0.25. The lower limit of 1 on ticks per step also keeps the division away
    // from zero.
    const auto rate = [&](const toml::node& node, std::string_view key, std::string_view phase, bool perTick,
                          double& into) {
        if (const auto seen = rateKeys.find(phase); seen != rateKeys.end()) {
            throw Mistake{lineOf(node), "the " + std::string(phase) + " rate is set twice (line " +
                                            std::to_string(seen->second) + "): give " + std::string(phase) +
                                            "_steps_per_tick or " + std::string(phase) + "_ticks_per_step"};
        }
        rateKeys.emplace(std::string(phase), lineOf(node));
        const double value = numberIn(node, quoted(key), perTick ? limits::leastRate : 1.0,
                                      perTick ? limits::mostLevelRate : 100.0,
                                      perTick ? "level steps per scan tick" : "scan ticks per level step");
        into = perTick ? value : 1.0 / value;
    };
    for (const auto& [key, node] : top) {
        const std::string_view name = key.str();
        if (name == "variant") {
            const auto* table = node.as_table();
            if (table == nullptr) {
                throw Mistake{lineOf(node), "\"variant\" is a table: [variant]"};
            }
            file.bounds = boundsIn(*table);
        } else if (name == "fill_steps_per_tick" || name == "fill_ticks_per_step") {
            rate(node, name, "fill", name == "fill_steps_per_tick", p.fillSteps);
        } else if (name == "drain_steps_per_tick" || name == "drain_ticks_per_step") {
            rate(node, name, "drain", name == "drain_steps_per_tick", p.drainSteps);
        } else if (name == "heating_per_tick") {
            p.heating =
                numberIn(node, quoted(name), limits::leastRate, limits::mostThermalRate, "°F per scan tick");
        } else if (name == "chilling_per_tick") {
            p.chilling =
                numberIn(node, quoted(name), limits::leastRate, limits::mostThermalRate, "°F per scan tick");
        } else if (name == "start_temperature") {
            p.startTemperature = numberIn(node, quoted(name), limits::lowestStart, limits::highestStart,
                                          "°F, between freezing and the high limit");
        } else if (name == "level_sensor_step") {
            const double step = numberIn(node, quoted(name), limits::lowestSensor, limits::highestSensor,
                                         "a whole level step");
            if (step != std::floor(step)) {
                throw Mistake{lineOf(node), "\"level_sensor_step\" takes a whole level step"};
            }
            p.sensorLevel = static_cast<std::int16_t>(step);
        } else if (name == "level_sensor_hysteresis") {
            hysteresis = numberIn(node, quoted(name), 0, topLevel - 2, "whole level steps");
            // Kept for the check after the loop, where the node is no longer at hand.
            hysteresisLine = lineOf(node);
            if (*hysteresis != std::floor(*hysteresis)) {
                throw Mistake{hysteresisLine, "\"level_sensor_hysteresis\" takes whole level steps"};
            }
        } else if (name == "ambient_drift") {
            p.ambientDrift = numberIn(node, quoted(name), 0, 5, "°F per scan tick");
        } else if (name == "ambient_temperature") {
            p.ambientTemperature = numberIn(node, quoted(name), 31, 199, "°F");
        } else {
            throw Mistake{
                lineOf(node),
                "unknown key \"" + std::string(name) +
                    "\": the keys are fill_steps_per_tick (or fill_ticks_per_step), drain_steps_per_tick "
                    "(or drain_ticks_per_step), heating_per_tick, chilling_per_tick, start_temperature, "
                    "level_sensor_step, level_sensor_hysteresis, ambient_drift, ambient_temperature "
                    "and the table [variant]"};
        }
    }
    // Waits until every key is read, since level_sensor_step may come after the hysteresis, or not
    // at all, in which case the default step counts. A step of 15 with a hysteresis of 3 gives an
    // off point of 12; with 15 it would give 0 and is refused. Without the key, sensorOffBelow
    // keeps its default.
    if (hysteresis) {
        const int offBelow = p.sensorLevel - static_cast<int>(*hysteresis);
        if (offBelow < 1) {
            throw Mistake{hysteresisLine,
                          "\"level_sensor_hysteresis\" of " + std::to_string(static_cast<int>(*hysteresis)) +
                              " steps puts the sensor's off point below the empty tank (its step is " +
                              std::to_string(p.sensorLevel) + ")"};
        }
        p.sensorOffBelow = static_cast<std::int16_t>(offBelow);
    }
    return file;
}

} // namespace

// plantIn() reports by throwing Mistake, not through an Expected, so it is run from within
// parseFile(), which also gets the `source` that errors name.
Expected<PlantFile> parsePlantFile(std::string_view text, const std::string& source) {
    return toml_reading::parseFile<PlantFile>(text, source,
                                              [](const toml::table& top) { return plantIn(top); });
}

Expected<PlantFile> readPlantFile(const std::string& path) {
    const auto text = readInputFile(path, "plant file");
    if (!text) {
        // A file that cannot be read ends here with the reader's own error; past this point `path`
        // serves as the source name in parse errors.
        return text.error();
    }
    return parsePlantFile(*text, path);
}

} // namespace pasteurizer
