/*
 * Turns a typed span of run time into a count of microseconds, and prints such a count as seconds.
 * Parsing trims spaces, splits off the leading number, and scales it by the factor of the unit
 * that follows. Text that fails a step gives an empty result.
 */
#include "run/run_duration.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pasteurizer {
namespace {

struct Unit {
    std::string_view name;
    double microseconds;
};

// Longest names first, so that "ms" is not read as "s".
constexpr std::array<Unit, 7> units{{{"ticks", 60'000.0},
                                     {"tick", 60'000.0},
                                     {"min", 60'000'000.0},
                                     {"ms", 1'000.0},
                                     {"s", 1'000'000.0},
                                     {"sec", 1'000'000.0},
                                     {"seconds", 1'000'000.0}}};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<RunTime> parseRunDuration(std::string_view text) {
    text = trimmed(text);
    std::size_t digits = 0;
    // A sign is not taken, so "-5s" has no digits and is refused below.
    while (digits < text.size() && ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.')) {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const std::string number(text.substr(0, digits));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // Catches what the scan lets through: for "1.2.3" strtod stops after "1.2", and for "." it
    // converts nothing.
    if (end != number.c_str() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    const std::string_view unit = trimmed(text.substr(digits));
    for (const Unit& u : units) {
        // The whole rest must match, so a bare "90" has no unit and is refused.
        if (unit == u.name) {
            const bool wholeTicks = u.name.starts_with("tick");
            if (wholeTicks && value != std::floor(value)) {
                return std::nullopt;
            }
            constexpr double longest = 1e15; // about 31 years of run time
            const double microseconds = value * u.microseconds;
            // Checked before rounding, so that llround gets a value that fits its result.
            if (microseconds > longest) {
                return std::nullopt;
            }
            return RunTime(static_cast<RunTime::rep>(std::llround(microseconds)));
        }
    }
    return std::nullopt;
}

std::string formatRunTime(RunTime time) {
    std::array<char, 32> text{};
    // 1500 ticks are 90,000,000 microseconds and print as "90.00 s".
    std::snprintf(text.data(), text.size(), "%.2f s", static_cast<double>(time.count()) / 1e6);
    return text.data();
}

} // namespace pasteurizer
