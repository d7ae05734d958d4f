#include "run/faults/fault.h"
#include "run/signals/run_signals.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pasteurizer::faults {
namespace {

constexpr std::string_view conditionPrefix = "when:";

// The whole text as a non-negative real; empty when it is not one.
std::optional<double> realIn(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value) || value < 0.0) {
        return std::nullopt;
    }
    return value;
}

// The whole text as a non-negative whole number; empty when it is not one.
std::optional<std::uint32_t> wholeIn(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// A share as "50%" or "0.5", in per mille; empty when it is not one.
std::optional<double> perMilleIn(std::string_view text) {
    const bool percent = !text.empty() && text.back() == '%';
    const auto value = realIn(percent ? text.substr(0, text.size() - 1) : text);
    if (!value) {
        return std::nullopt;
    }
    return *value * (percent ? 10.0 : 1000.0);
}

// The parameter as kept, from its text: ticks as they are, a share in per mille, °F in hundredths; empty
// when it is not one.
std::optional<double> keptIn(Measure measure, std::string_view text) {
    switch (measure) {
    case Measure::Ticks: {
        const auto ticks = wholeIn(text);
        return ticks ? std::optional<double>(*ticks) : std::nullopt;
    }
    case Measure::Share:
        return perMilleIn(text);
    case Measure::Degrees: {
        const auto degrees = realIn(text);
        return degrees ? std::optional<double>(*degrees * 100.0) : std::nullopt;
    }
    case Measure::None:
        break;
    }
    return std::nullopt;
}

// The parameter after ':', within its kind's range.
bool readParam(Fault& fault, std::string_view text, std::string& error) {
    const KindSpec& spec = specOf(fault.kind);
    const auto kept = keptIn(spec.measure, text);
    if (!kept || *kept < spec.least || *kept > spec.most) {
        error = std::string(spec.takes) + ", " + rangeWords(spec) + ", not \"" + std::string(text) + "\"";
        return false;
    }
    fault.param = static_cast<std::uint32_t>(std::lround(*kept));
    return true;
}

// The condition after "@when:", which must compile over the run's signals.
bool readCondition(When& when, std::string_view text, std::string& error) {
    if (const auto problem = conditionProblem(text)) {
        error = "the condition after @when: " + *problem;
        return false;
    }
    when = {When::At::Condition, RunTime{0}, 0, std::string(text)};
    return true;
}

bool readWhen(When& when, std::string_view text, std::string& error) {
    if (lower(text.substr(0, conditionPrefix.size())) == conditionPrefix) {
        return readCondition(when, text.substr(conditionPrefix.size()), error);
    }
    const std::string t = lower(text);
    const auto ends = [&t](std::string_view suffix) { return t.ends_with(suffix); };
    for (const std::string_view suffix : {"ticks", "tick", "t"}) {
        if (ends(suffix)) {
            const auto tick = wholeIn(std::string_view(t).substr(0, t.size() - suffix.size()));
            if (tick) {
                when = {When::At::Tick, RunTime{0}, *tick, {}};
                return true;
            }
        }
    }
    struct Unit {
        std::string_view suffix;
        double micros;
    };
    for (const Unit unit : {Unit{"ms", 1e3}, Unit{"min", 60e6}, Unit{"s", 1e6}}) {
        if (ends(unit.suffix)) {
            const auto value = realIn(std::string_view(t).substr(0, t.size() - unit.suffix.size()));
            if (value && *value * unit.micros < 1e15) {
                when = {When::At::Time, RunTime{std::llround(*value * unit.micros)}, 0, {}};
                return true;
            }
        }
    }
    error = "the moment after @ is a run time (20s, 1500ms, 2min), a scan tick (300t) or when:CONDITION "
            "(when:level>=10), not \"" +
            std::string(text) + "\"";
    return false;
}

} // namespace

std::optional<ArmedFault> parseFault(std::string_view text, std::string& error) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = "a fault is LINE=KIND[:PARAM][@TIME|@TICKt|@when:CONDITION], such as d3=stuck0@20s; \"" +
                std::string(text) + "\" has no '='";
        return std::nullopt;
    }
    ArmedFault armed;
    const std::string name = lower(text.substr(0, equals));
    const auto line = std::find(lineNames.begin(), lineNames.end(), name);
    if (line == lineNames.end()) {
        error = "no line \"" + name + "\": the lines are d0 to d7, pump, valve, heater and chiller";
        return std::nullopt;
    }
    armed.fault.line = static_cast<Line>(line - lineNames.begin());
    std::string_view rest = text.substr(equals + 1);
    if (const auto at = rest.find('@'); at != std::string_view::npos) {
        if (!readWhen(armed.when, rest.substr(at + 1), error)) {
            return std::nullopt;
        }
        rest = rest.substr(0, at);
    }
    const auto colon = rest.find(':');
    const std::string kindName = lower(rest.substr(0, colon));
    const auto kind = kindNamed(kindName);
    if (!kind) {
        error = "no fault \"" + kindName + "\": the faults are " + wiringKindsWords() +
                "; inside the plant " + physicsKindsWords();
        return std::nullopt;
    }
    if (!fits(armed.fault.line, *kind)) {
        error =
            "\"" + kindName + "\" is a fault inside the plant, not of " + name + ": " + physicsKindsWords();
        return std::nullopt;
    }
    armed.fault.kind = *kind;
    const bool needsParam = takesParam(*kind);
    if (needsParam != (colon != std::string_view::npos)) {
        error = needsParam ? "\"" + kindName + "\" needs a parameter after ':'"
                           : "\"" + kindName + "\" takes no parameter";
        return std::nullopt;
    }
    if (needsParam && !readParam(armed.fault, rest.substr(colon + 1), error)) {
        return std::nullopt;
    }
    return armed;
}

} // namespace pasteurizer::faults
