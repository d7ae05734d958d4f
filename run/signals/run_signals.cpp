/*
 * Ties the names a condition may use to the doubles that hold a run's values, prints those values
 * as one line of text, and checks a condition's text before any run needs it.
 */
#include "run/signals/run_signals.h"

#include <cstdio>

namespace pasteurizer {

std::vector<ConditionVariable> RunSignals::variables() const {
    // The pointers lead into this very object, so it must stay in place while a condition compiled
    // over them is in use. "start" and "d0" read the same double.
    return {{"pump", &pump},
            {"valve", &valve},
            {"heater", &heater},
            {"chiller", &chiller},
            {"start", &d[0]},
            {"d0", &d[0]},
            {"d1", &d[1]},
            {"d2", &d[2]},
            {"d3", &d[3]},
            {"d4", &d[4]},
            {"d5", &d[5]},
            {"d6", &d[6]},
            {"d7", &d[7]},
            {"level", &level},
            {"temperature", &temperature},
            {"shown_temperature", &shown_temperature},
            {"seconds", &seconds},
            {"boiling", &boiling},
            {"freezing", &freezing},
            {"t", &t},
            {"tick", &tick},
            {"fill_rate", &fill_rate},
            {"drain_rate", &drain_rate},
            {"heating_rate", &heating_rate},
            {"chilling_rate", &chilling_rate},
            {"sensor_level", &sensor_level},
            {"start_temperature", &start_temperature},
            {"fill_time", &fill_time},
            {"heat_time", &heat_time},
            {"chill_time", &chill_time},
            {"drain_time", &drain_time}};
}

std::string RunSignals::describe() const {
    std::array<char, 512> text{};
    // %g keeps six significant digits: tick 1234567 prints as 1.23457e+06. The eight data values
    // follow one another without a space, d0 first.
    std::snprintf(text.data(), text.size(),
                  "pump=%g valve=%g heater=%g chiller=%g d0..d7=%g%g%g%g%g%g%g%g level=%g temperature=%.2f "
                  "shown_temperature=%g seconds=%g boiling=%g freezing=%g t=%.2f tick=%g",
                  pump, valve, heater, chiller, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], level,
                  temperature, shown_temperature, seconds, boiling, freezing, t, tick);
    return text.data();
}

Expected<void> checkCondition(std::string_view text) {
    const RunSignals signals;
    // Compiling evaluates once over the initial values. A division by zero there is refused only
    // when the text reads no signal, so "1/0 > 2" fails while "1/level > 2" passes.
    auto compiled = Condition::compile(text, signals.variables());
    if (!compiled) {
        return std::move(compiled).error();
    }
    return {};
}

} // namespace pasteurizer
