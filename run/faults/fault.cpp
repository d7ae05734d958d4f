/*
 * Puts a fault and its moment into words, and unpacks a fault from the 32 bits that encode()
 * packs. Both describe() functions write kept parameters back in the units people read, and
 * decode() returns nothing for bits that name no line or kind.
 */
#include "run/faults/fault.h"

#include <sstream>

namespace pasteurizer::faults {

std::string describe(const Fault& fault) {
    std::string out(lineNames[static_cast<std::size_t>(fault.line)]);
    switch (fault.kind) {
    case Kind::None:
        return out + " cleared";
    case Kind::Stuck0:
        return out + (isOutput(fault.line) ? " stuck off" : " stuck0");
    case Kind::Stuck1:
        return out + (isOutput(fault.line) ? " stuck on" : " stuck1");
    case Kind::Delay:
        return out + " delay " + std::to_string(fault.param) + " ticks";
    case Kind::Invert:
        return out + " inverted";
    case Kind::Intermittent:
        // Integer division turns per mille into a percentage with one decimal: 255 gives 25 and 5,
        // so "25.5%".
        return out + " intermittent " + std::to_string(fault.param / 10) + "." +
               std::to_string(fault.param % 10) + "%";
    case Kind::Leak:
        return out + " leaks a step every " + std::to_string(fault.param) + " ticks";
    case Kind::Weak:
        return out + " weak " + std::to_string(fault.param / 10) + "." + std::to_string(fault.param % 10) +
               "%";
    case Kind::Jammed:
        return out + " jammed";
    case Kind::Chatter:
        return out + " chatters " + std::to_string(fault.param) + " ticks";
    case Kind::Noise: {
        std::ostringstream text;
        text << out << " noise " << static_cast<double>(fault.param) / 100.0 << " °F";
        return text.str();
    }
    }
    return out;
}

std::string describe(const When& when) {
    switch (when.at) {
    case When::At::Now:
        return {};
    case When::At::Time: {
        std::ostringstream text;
        // The count is in microseconds: 20000000 prints as "at 20 s".
        text << "at " << static_cast<double>(when.time.count()) / 1e6 << " s";
        return text.str();
    }
    case When::At::Tick:
        return "at tick " + std::to_string(when.tick);
    case When::At::Condition:
        return "when " + when.condition;
    }
    return {};
}

std::optional<Fault> decode(std::uint32_t detail) {
    const std::uint32_t line = detail & 0xFU;
    const std::uint32_t kind = (detail >> 4U) & 0xFU;
    if (line >= lineCount || kind >= kindCount) {
        return std::nullopt;
    }
    return Fault{static_cast<Line>(line), static_cast<Kind>(kind), detail >> 8U};
}

} // namespace pasteurizer::faults
