#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The kinds of fault, in one table: what each is called, which lines it can be a fault of and what its
// parameter is. The parser, the layer, the panel, the trace and the help all read it.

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
inline constexpr std::size_t kindCount = 11;

/// Most hundredths of a °F of a noisy temperature sensor: 50 °F.
inline constexpr std::uint32_t maxNoise = 5000;

/// Longest delay, in scan ticks: four minutes of a 60 ms scan.
inline constexpr std::uint32_t maxDelay = 4096;

/// What a kind's parameter measures, how it is written and how it is kept.
enum class Measure : std::uint8_t {
    None,    // the kind takes no parameter
    Ticks,   // scan ticks, a whole number: "50"; kept as it is
    Share,   // a share, "25%" or "0.25"; kept in per mille
    Degrees, // °F, "2.5"; kept in hundredths
};

/// Lines as bits, bit n for Line n.
using LineSet = std::uint16_t;
constexpr LineSet lineBit(Line line) {
    return static_cast<LineSet>(1U << static_cast<unsigned>(line));
}
inline constexpr LineSet everyLine = (1U << lineCount) - 1U;

/// One kind of fault.
struct KindSpec {
    Kind kind;
    std::string_view name;                  // as written, and as the trace writes it: "stuck0"
    std::array<std::string_view, 2> others; // other spellings read too: "stuckoff", "off"
    LineSet lines;                          // the lines it can be a fault of
    Measure measure;                        // its parameter
    std::uint32_t least;                    // its parameter's range, as kept
    std::uint32_t most;
    std::string_view takes; // what the parameter is, for messages: "a delay takes a number of scan ticks"
};

/// Every kind, in the order of Kind.
inline constexpr std::array<KindSpec, kindCount> kindSpecs{{
    {Kind::None, "ok", {"clear", "none"}, everyLine, Measure::None, 0, 0, {}},
    {Kind::Stuck0, "stuck0", {"stuckoff", "off"}, everyLine, Measure::None, 0, 0, {}},
    {Kind::Stuck1, "stuck1", {"stuckon", "on"}, everyLine, Measure::None, 0, 0, {}},
    {Kind::Delay,
     "delay",
     {},
     everyLine,
     Measure::Ticks,
     1,
     maxDelay,
     "a delay takes a number of scan ticks"},
    {Kind::Invert, "invert", {}, everyLine, Measure::None, 0, 0, {}},
    {Kind::Intermittent,
     "intermittent",
     {},
     everyLine,
     Measure::Share,
     1,
     1000,
     "an intermittent line takes the share of ticks it flips on"},
    {Kind::Leak,
     "leak",
     {},
     lineBit(Line::Valve),
     Measure::Ticks,
     1,
     maxDelay,
     "a leak takes the scan ticks per level step"},
    {Kind::Weak,
     "weak",
     {},
     lineBit(Line::Heater) | lineBit(Line::Chiller),
     Measure::Share,
     0,
     1000,
     "a weak part takes the share of its work it still does"},
    {Kind::Jammed, "jammed", {}, lineBit(Line::Pump), Measure::None, 0, 0, {}},
    {Kind::Chatter,
     "chatter",
     {},
     lineBit(Line::D3),
     Measure::Ticks,
     2,
     maxDelay,
     "a chattering sensor takes the scan ticks it bounces"},
    {Kind::Noise,
     "noise",
     {},
     lineBit(Line::D2),
     Measure::Degrees,
     1,
     maxNoise,
     "a noisy temperature sensor takes the most °F it reads off"},
}};

static_assert(std::ranges::all_of(kindSpecs, [](const KindSpec& s) {
    return &s - kindSpecs.data() == static_cast<std::ptrdiff_t>(s.kind);
}));

/// The table's row of `kind`.
constexpr const KindSpec& specOf(Kind kind) {
    return kindSpecs[static_cast<std::size_t>(kind)];
}

/// The kind written `name` (lower case), by its name or another spelling; empty for none.
constexpr std::optional<Kind> kindNamed(std::string_view name) {
    if (name.empty()) {
        return std::nullopt;
    }
    for (const KindSpec& spec : kindSpecs) {
        if (spec.name == name || std::ranges::find(spec.others, name) != spec.others.end()) {
            return spec.kind;
        }
    }
    return std::nullopt;
}

/// True for the faults inside the plant's physics: those that only some lines can have.
constexpr bool isPhysics(Kind kind) {
    return specOf(kind).lines != everyLine;
}

/// True when `kind` can be a fault of `line`: a wiring fault on any line, a physics fault on its part's.
constexpr bool fits(Line line, Kind kind) {
    return (specOf(kind).lines & lineBit(line)) != 0;
}

/// True when `kind` takes a parameter after ':'.
constexpr bool takesParam(Kind kind) {
    return specOf(kind).measure != Measure::None;
}

/// What is written after ':' for `measure`, in the help: "TICKS", "SHARE", "DEGREES".
constexpr std::string_view paramWord(Measure measure) {
    switch (measure) {
    case Measure::Ticks:
        return "TICKS";
    case Measure::Share:
        return "SHARE";
    case Measure::Degrees:
        return "DEGREES";
    case Measure::None:
        break;
    }
    return {};
}

/// A parameter as kept, in the units it is written in: ticks, a share of 1, °F.
constexpr double writtenValue(Measure measure, std::uint32_t kept) {
    switch (measure) {
    case Measure::Share:
        return kept / 1000.0;
    case Measure::Degrees:
        return kept / 100.0;
    default:
        return kept;
    }
}

/// The parameter's range in words, for messages: "from 1 to 4096", "from 0 to 1 or 0% to 100%",
/// "from 0.01 to 50".
std::string rangeWords(const KindSpec& spec);

/// The wiring faults as the help lists them: "ok, stuck0 (stuckoff), stuck1 (stuckon), delay:TICKS, ...".
std::string wiringKindsWords();

/// The faults inside the plant as the help lists them: "valve=leak:TICKS, heater=weak:SHARE, ...".
std::string physicsKindsWords();

} // namespace pasteurizer::faults
