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

std::optional<Kind> kindIn(std::string_view name) {
    for (std::size_t n = 0; n < kindNames.size(); ++n) {
        if (kindNames[n] == name) {
            return static_cast<Kind>(n);
        }
    }
    if (name == "stuckoff" || name == "off") {
        return Kind::Stuck0;
    }
    if (name == "stuckon" || name == "on") {
        return Kind::Stuck1;
    }
    if (name == "clear" || name == "none") {
        return Kind::None;
    }
    return std::nullopt;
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

// The parameter of a fault inside the physics: a leak's or a chatter's ticks, a weak part's share, a
// noise's °F.
bool readPhysicsParam(Fault& fault, std::string_view text, std::string& error) {
    const std::string shown = "\"" + std::string(text) + "\"";
    if (fault.kind == Kind::Leak || fault.kind == Kind::Chatter) {
        const std::uint32_t least = fault.kind == Kind::Leak ? 1 : 2;
        const auto ticks = wholeIn(text);
        if (!ticks || *ticks < least || *ticks > maxDelay) {
            error = std::string(fault.kind == Kind::Leak
                                    ? "a leak takes the scan ticks per level step"
                                    : "a chattering sensor takes the scan ticks it bounces") +
                    ", from " + std::to_string(least) + " to " + std::to_string(maxDelay) + ", not " + shown;
            return false;
        }
        fault.param = *ticks;
        return true;
    }
    if (fault.kind == Kind::Weak) {
        const auto perMille = perMilleIn(text);
        if (!perMille || *perMille > 1000.0) {
            error = "a weak part takes the share of its work it still does, from 0 to 1 or 0% to 100%, not " +
                    shown;
            return false;
        }
        fault.param = static_cast<std::uint32_t>(std::lround(*perMille));
        return true;
    }
    const auto degrees = realIn(text);
    const double hundredths = degrees ? *degrees * 100.0 : 0.0;
    if (!degrees || hundredths < 1.0 || hundredths > maxNoise) {
        error = "a noisy temperature sensor takes the most °F it reads off, from 0.01 to " +
                std::to_string(maxNoise / 100) + ", not " + shown;
        return false;
    }
    fault.param = static_cast<std::uint32_t>(std::lround(hundredths));
    return true;
}

// The parameter of a delay (ticks) or an intermittent line (per mille, from "25%" or "0.25").
bool readParam(Fault& fault, std::string_view text, std::string& error) {
    if (isPhysics(fault.kind)) {
        return readPhysicsParam(fault, text, error);
    }
    if (fault.kind == Kind::Delay) {
        const auto ticks = wholeIn(text);
        if (!ticks || *ticks < 1 || *ticks > maxDelay) {
            error = "a delay takes a number of scan ticks from 1 to " + std::to_string(maxDelay) +
                    ", not \"" + std::string(text) + "\"";
            return false;
        }
        fault.param = *ticks;
        return true;
    }
    const bool percent = !text.empty() && text.back() == '%';
    const auto value = realIn(percent ? text.substr(0, text.size() - 1) : text);
    const double perMille = value ? *value * (percent ? 10.0 : 1000.0) : 0.0;
    if (!value || perMille < 1.0 || perMille > 1000.0) {
        error = "an intermittent line takes the share of ticks it flips on, from 0.001 to 1 or 0.1% to 100%, "
                "not \"" +
                std::string(text) + "\"";
        return false;
    }
    fault.param = static_cast<std::uint32_t>(std::lround(perMille));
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
    const auto kind = kindIn(kindName);
    if (!kind) {
        error = "no fault \"" + kindName +
                "\": the faults are stuck0 (stuckoff), stuck1 (stuckon), delay:TICKS, "
                "invert, intermittent:SHARE and ok; inside the plant valve=leak:TICKS, heater=weak:SHARE, "
                "chiller=weak:SHARE, pump=jammed, d3=chatter:TICKS and d2=noise:DEGREES";
        return std::nullopt;
    }
    if (!fits(armed.fault.line, *kind)) {
        error = "\"" + kindName + "\" is a fault inside the plant, not of " + name +
                ": valve=leak:TICKS, heater=weak:SHARE, chiller=weak:SHARE, pump=jammed, d3=chatter:TICKS, "
                "d2=noise:DEGREES";
        return std::nullopt;
    }
    armed.fault.kind = *kind;
    const bool takesParam = *kind != Kind::None && *kind != Kind::Stuck0 && *kind != Kind::Stuck1 &&
                            *kind != Kind::Invert && *kind != Kind::Jammed;
    if (takesParam != (colon != std::string_view::npos)) {
        error = takesParam ? "\"" + kindName + "\" needs a parameter after ':'"
                           : "\"" + kindName + "\" takes no parameter";
        return std::nullopt;
    }
    if (takesParam && !readParam(armed.fault, rest.substr(colon + 1), error)) {
        return std::nullopt;
    }
    return armed;
}

} // namespace pasteurizer::faults
