#pragma once

#include "run/expected.h"
#include "run/faults/fault_kinds.h"
#include "run/run_time.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A fault on one of the controller's twelve lines, and how it is written: on the command line, in a
// scenario file and in a trace's fault events.

namespace pasteurizer::faults {

/// One fault on one line.
struct Fault {
    Line line = Line::D0;
    Kind kind = Kind::None;
    // Delay: scan ticks, 1 to maxDelay; Intermittent: per mille, 1 to 1000; Leak: scan ticks per step, 1 to
    // maxDelay; Weak: per mille, 0 to 1000; Chatter: scan ticks, 2 to maxDelay; Noise: hundredths of a °F,
    // 1 to maxNoise
    std::uint32_t param = 0;

    friend bool operator==(const Fault&, const Fault&) = default;
};

/// When a fault takes effect: at once, at the first tick at or after a run time, at a scan tick (before
/// its scan runs), or at the end of the first scan tick (or the start-up) where a condition over the run's
/// signals holds.
struct When {
    enum class At : std::uint8_t { Now, Time, Tick, Condition };
    At at = At::Now;
    RunTime time{0};
    std::uint32_t tick = 0;
    std::string condition; // Condition: an expression over the run's signals, as a check writes one
};

/// Where a fault was armed. A fault from the command line, a file or the lab may be a student's exercise,
/// which the student's window keeps to itself; one armed in the window's own fault panel is known to
/// whoever sits at it.
enum class Origin : std::uint8_t {
    Elsewhere, // --fault, --fault-file, --faults, the lab
    Panel,     // the fault panel of this run's window
};

/// A fault and when it takes effect.
struct ArmedFault {
    Fault fault;
    When when;
    Origin origin = Origin::Elsewhere;
};

/// Reads "LINE=KIND[:PARAM][@TIME|@TICKt|@when:CONDITION]": "d3=stuck0@20s", "heater=stuckon",
/// "d2=delay:50@300t", "d4=intermittent:25%", "d3=ok@40s", "d3=stuck0@when:level>=10". On a bad text
/// (a condition that does not compile over the run's signals too), the reason.
/// Defined in run/faults/fault_parse.cpp (library pasteurizer_faults), beside the conditions.
Expected<ArmedFault> parseFault(std::string_view text);

/// When a fault falls due, in words: "at 20 s", "at tick 300", "when level >= 10" (empty for at once).
std::string describe(const When& when);

/// The fault's words, such as "d3 stuck0", "heater stuck on", "d2 delay 50 ticks", "d3 cleared",
/// "valve leaks a step every 20 ticks", "heater weak 50.0%", "pump jammed", "d3 chatters 6 ticks",
/// "d2 noise 2.5 °F".
std::string describe(const Fault& fault);

/// A fault in the 32 bits of a trace event's detail: bits 0-3 the line, 4-7 the kind, 8-31 the
/// parameter. A cleared line is its line with Kind::None.
constexpr std::uint32_t encode(const Fault& fault) {
    return static_cast<std::uint32_t>(fault.line) | (static_cast<std::uint32_t>(fault.kind) << 4U) |
           (fault.param << 8U);
}

/// The fault a trace event's detail holds; empty when it names no line or kind.
std::optional<Fault> decode(std::uint32_t detail);

} // namespace pasteurizer::faults
