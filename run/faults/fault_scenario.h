#pragma once

#include "run/expected.h"
#include "run/faults/fault.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pasteurizer::faults {

/// An instructor's fault scenario: the faults to arm at the start of a run, and the seed of its
/// intermittent lines.
struct Scenario {
    std::uint64_t seed = 1;
    std::vector<ArmedFault> faults;
};

/// Reads a scenario from TOML text; `source` names it in errors. The text is
///
///     seed = 7                 # optional, for the intermittent lines
///     [[fault]]
///     line = "d3"              # d0 to d7, pump, valve, heater, chiller
///     kind = "stuck0"          # stuck0 (stuckoff), stuck1 (stuckon), delay, invert, intermittent, ok
///     param = 50               # delay: scan ticks; intermittent: "25%" or 0.25
///     at = "20s"               # optional: a run time (20s, 1500ms, 2min) or a scan tick (300t)
///     when = "level >= 10"     # or instead: at the first sample where the condition holds
///
/// On a bad text, "SOURCE:LINE: reason": a text without a [[fault]] table, a key with an empty value and
/// more than 1,000 faults are refused too.
Expected<Scenario> parseScenario(std::string_view text, const std::string& source);

/// Reads a scenario file of at most 1 MB. On a missing, unreadable or bad file, "FILE:LINE: reason" (or
/// "FILE: cannot read the fault scenario: REASON").
Expected<Scenario> readScenarioFile(const std::string& path);

/// Reads a fault list: faults written as --fault takes them, one a line, in the order they apply. Spaces
/// around a fault, blank lines and a "#" with what follows it are skipped:
///
///     # the level sensor fails once the tank is half full
///     d3=stuck0@when:level >= 10
///     heater=weak:50%@30s
///
/// `source` names the text in errors. On a bad line, "SOURCE:LINE: FAULT: reason"; a text without a fault
/// and more than 1,000 faults are refused too.
Expected<std::vector<ArmedFault>> parseFaultList(std::string_view text, const std::string& source);

/// The name readFaultList() takes for standard input, and how its messages name it.
inline constexpr std::string_view standardInputName = "-";
inline constexpr std::string_view standardInputWords = "standard input";

/// Reads a fault list of at most 1 MB from the file at `path`, or from standard input when `path` is "-".
/// On a missing, unreadable or bad file, "FILE:LINE: reason" (or "FILE: cannot read the fault list:
/// REASON"), with "standard input" for FILE when it came from there.
Expected<std::vector<ArmedFault>> readFaultList(const std::string& path);

} // namespace pasteurizer::faults
