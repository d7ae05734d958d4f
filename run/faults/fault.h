#pragma once

#include "run/run_time.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A fault on one of the controller's twelve lines, and how it is written: on the command line, in a
// scenario file and in a trace's fault events.

namespace pasteurizer::faults {

/// The twelve lines between the plant and the controller: the eight inputs D0 to D7 of the data byte,
/// then the four outputs of the status byte.
enum class Line : std::uint8_t { D0, D1, D2, D3, D4, D5, D6, D7, Pump, Valve, Heater, Chiller };
inline constexpr std::size_t lineCount = 12;

/// The lines' names as the command line, the scenario file and the trace write them.
inline constexpr std::array<std::string_view, lineCount> lineNames{
    "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "pump", "valve", "heater", "chiller"};

/// True for the controller's outputs (the status byte), false for its inputs (the data byte).
constexpr bool isOutput(Line line) {
    return line >= Line::Pump;
}

/// What a fault does to its line.
enum class Kind : std::uint8_t {
    None,         // the line passes unchanged (a fault cleared)
    Stuck0,       // an input reads 0; an output is off (a broken wire, a failed actuator)
    Stuck1,       // an input reads 1; an output is on (a welded contact)
    Delay,        // the line as it was `param` scan ticks earlier
    Invert,       // the line reads the opposite
    Intermittent, // the line flips on about `param` per mille of the scan ticks, from the layer's seed
    // Faults inside the plant's physics, each on the line of the part that fails; the wire passes unchanged.
    Leak,    // valve: the closed inlet valve lets a level step in every `param` scan ticks
    Weak,    // heater, chiller: it gives `param` per mille of its heat or cooling
    Jammed,  // pump: the drain pump runs and moves nothing
    Chatter, // d3: the level sensor bounces for `param` scan ticks when it switches on
    Noise,   // d2: the temperature sensor reads up to `param` hundredths of a °F off, from the layer's seed
};
inline constexpr std::array<std::string_view, 11> kindNames{"ok",     "stuck0",       "stuck1", "delay",
                                                            "invert", "intermittent", "leak",   "weak",
                                                            "jammed", "chatter",      "noise"};

/// True for the faults inside the plant's physics.
constexpr bool isPhysics(Kind kind) {
    return kind >= Kind::Leak;
}

/// True when `kind` can be a fault of `line`: a wiring fault on any line, a physics fault on its part's.
constexpr bool fits(Line line, Kind kind) {
    switch (kind) {
    case Kind::Leak:
        return line == Line::Valve;
    case Kind::Weak:
        return line == Line::Heater || line == Line::Chiller;
    case Kind::Jammed:
        return line == Line::Pump;
    case Kind::Chatter:
        return line == Line::D3;
    case Kind::Noise:
        return line == Line::D2;
    default:
        return true;
    }
}

/// Most hundredths of a °F of a noisy temperature sensor: 50 °F.
inline constexpr std::uint32_t maxNoise = 5000;

/// Longest delay, in scan ticks: four minutes of a 60 ms scan.
inline constexpr std::uint32_t maxDelay = 4096;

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

/// A fault and when it takes effect.
struct ArmedFault {
    Fault fault;
    When when;
};

/// Reads "LINE=KIND[:PARAM][@TIME|@TICKt|@when:CONDITION]": "d3=stuck0@20s", "heater=stuckon",
/// "d2=delay:50@300t", "d4=intermittent:25%", "d3=ok@40s", "d3=stuck0@when:level>=10". On a bad text
/// (a condition that does not compile over the run's signals too), empty, with the reason in `error`.
/// Defined in run/faults/fault_parse.cpp (library pasteurizer_faults), beside the conditions.
std::optional<ArmedFault> parseFault(std::string_view text, std::string& error);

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
