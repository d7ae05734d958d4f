/*
 * Turns the text of one fault into an ArmedFault, or into a Failure whose message says which part
 * was wrong. parseFault() cuts the line off at the first '=', then the moment at the first '@',
 * and last splits kind and parameter at ':'. The number readers answer a bad text with an empty
 * optional, and their callers word the message. Nothing is kept between calls, and the first
 * mistake ends the reading.
 */
#include "run/expected.h"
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
    // from_chars reads "inf" and "nan" as numbers, and NaN slips past the `< 0.0` test, hence
    // isfinite. The ptr test refuses trailing text such as "20x".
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
    // An unsigned type takes no minus sign, and a value above 4294967295 sets ec, so neither wraps
    // round.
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
    // "50%" gives 50 * 10 = 500 and "0.5" gives 0.5 * 1000 = 500. A bare "50" becomes 50000, which
    // readParam() then holds against the kind's range.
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

// The parameter after ':', within its kind's range, as kept.
Expected<std::uint32_t> readParam(Kind kind, std::string_view text) {
    const KindSpec& spec = specOf(kind);
    const auto kept = keptIn(spec.measure, text);
    // The range is checked on the unrounded value, before the conversion to 32 bits: where the
    // most is 100, 100.4 is refused although it would round to 100.
    if (!kept || *kept < spec.least || *kept > spec.most) {
        return Failure(std::string(spec.takes) + ", " + rangeWords(spec) + ", not \"" + std::string(text) +
                       "\"");
    }
    return static_cast<std::uint32_t>(std::lround(*kept));
}

// The condition after "@when:", which must compile over the run's signals.
Expected<When> readCondition(std::string_view text) {
    if (auto compiles = checkCondition(text); !compiles) {
        return Failure("the condition after @when: " + std::move(compiles).error().message());
    }
    return When{When::At::Condition, RunTime{0}, 0, std::string(text)};
}

Expected<When> readWhen(std::string_view text) {
    // Tested before the suffixes, since a condition may itself end in "t" or "s". Only the prefix
    // is lowered, so the condition keeps the case it was written in.
    if (lower(text.substr(0, conditionPrefix.size())) == conditionPrefix) {
        return readCondition(text.substr(conditionPrefix.size()));
    }
    const std::string t = lower(text);
    const auto ends = [&t](std::string_view suffix) { return t.ends_with(suffix); };
    for (const std::string_view suffix : {"ticks", "tick", "t"}) {
        if (ends(suffix)) {
            // "300t" gives 300. A suffix without a whole number before it is no error yet: the
            // loops go on, and the message at the end answers for every form.
            const auto tick = wholeIn(std::string_view(t).substr(0, t.size() - suffix.size()));
            if (tick) {
                return When{When::At::Tick, RunTime{0}, *tick, {}};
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
            // "1500ms" gives 1500 * 1e3 = 1500000 and "2min" gives 2 * 60e6 = 120000000. The bound
            // keeps llround() within its 64-bit result.
            if (value && *value * unit.micros < 1e15) {
                return When{When::At::Time, RunTime{std::llround(*value * unit.micros)}, 0, {}};
            }
        }
    }
    return Failure(
        "the moment after @ is a run time (20s, 1500ms, 2min), a scan tick (300t) or when:CONDITION "
        "(when:level>=10), not \"" +
        std::string(text) + "\"");
}

} // namespace

Expected<ArmedFault> parseFault(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        return Failure(
            "a fault is LINE=KIND[:PARAM][@TIME|@TICKt|@when:CONDITION], such as d3=stuck0@20s; \"" +
            std::string(text) + "\" has no '='");
    }
    ArmedFault armed;
    const std::string name = lower(text.substr(0, equals));
    const auto line = std::find(lineNames.begin(), lineNames.end(), name);
    if (line == lineNames.end()) {
        return Failure("no line \"" + name + "\": the lines are d0 to d7, pump, valve, heater and chiller");
    }
    // The position in lineNames is the enumerator's value, so the names must stand in the order of
    // Line.
    armed.fault.line = static_cast<Line>(line - lineNames.begin());
    std::string_view rest = text.substr(equals + 1);
    // The moment has to come off before ':' is looked for: in "d3=stuck0@when:level>=10" the
    // condition brings a ':' of its own, and the cut leaves just "stuck0". Without an '@', `when`
    // stays as ArmedFault initialises it.
    if (const auto at = rest.find('@'); at != std::string_view::npos) {
        auto when = readWhen(rest.substr(at + 1));
        if (!when) {
            return std::move(when).error();
        }
        armed.when = *std::move(when);
        rest = rest.substr(0, at);
    }
    const auto colon = rest.find(':');
    const std::string kindName = lower(rest.substr(0, colon));
    const auto kind = kindNamed(kindName);
    if (!kind) {
        return Failure("no fault \"" + kindName + "\": the faults are " + wiringKindsWords() +
                       "; inside the plant " + physicsKindsWords());
    }
    if (!fits(armed.fault.line, *kind)) {
        return Failure("\"" + kindName + "\" is a fault inside the plant, not of " + name + ": " +
                       physicsKindsWords());
    }
    armed.fault.kind = *kind;
    const bool needsParam = takesParam(*kind);
    // Refuses both mismatches: a missing ':' where a parameter is needed, and a ':' where none is
    // taken, even with nothing after it. An empty parameter of a kind that needs one fails in
    // readParam().
    if (needsParam != (colon != std::string_view::npos)) {
        return Failure(needsParam ? "\"" + kindName + "\" needs a parameter after ':'"
                                  : "\"" + kindName + "\" takes no parameter");
    }
    if (needsParam) {
        const auto param = readParam(*kind, rest.substr(colon + 1));
        if (!param) {
            return param.error();
        }
        armed.fault.param = *param;
    }
    return armed;
}

} // namespace pasteurizer::faults
