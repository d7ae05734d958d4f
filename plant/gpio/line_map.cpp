/*
 * Translates between register bytes and line levels, and supplies the default wiring. Polarity is
 * handled by levelFor() and isOn(), each the inverse of the other, so the conversions above them
 * deal only in signals that are on or off. A separate check finds a line that a map gives to two
 * signals before a chip is opened.
 */
#include "plant/gpio/line_map.h"

#include "plant/signal_map.h"

#include <vector>

namespace pasteurizer::gpio {
namespace {

// A line's level for its signal: an active-low line is low while its signal is on.
int levelFor(const LineRef& line, bool on) {
    // With activeLow set, on gives 0 and off gives 1; without it, on gives 1 and off gives 0.
    return on != line.activeLow ? 1 : 0;
}

bool isOn(const LineRef& line, int level) {
    return (level != 0) != line.activeLow;
}

} // namespace

std::string LineRef::describe() const {
    return name.empty() ? "line " + std::to_string(offset) : "line \"" + name + "\"";
}

LineMap raspberryPiMap() {
    LineMap map;
    // Header pins 29, 31, 33 and 35, each beside a ground pin: BCM 5, 6, 13 and 19.
    map.controllerOutputs = {LineRef{5, "", true}, LineRef{6, "", true}, LineRef{13, "", true},
                             LineRef{19, "", true}};
    // With these active-low lines, the pull-up makes an unconnected input read high, which is off.
    map.inputBias = Bias::PullUp;
    // Header pins 11, 13, 15, 16, 18, 22, 32 and 36: free of the I2C, UART, SPI and ID-EEPROM pins.
    map.controllerInputs = {LineRef{17, "", false}, LineRef{27, "", false}, LineRef{22, "", false},
                            LineRef{23, "", false}, LineRef{24, "", false}, LineRef{25, "", false},
                            LineRef{12, "", false}, LineRef{16, "", false}};
    return map;
}

std::uint8_t statusByteFromLevels(const LineMap& map, const std::array<int, 4>& levels) {
    const auto& out = map.controllerOutputs;
    return signal::statusByteFor({.drainPump = isOn(out[0], levels[0]),
                                  .inletValve = isOn(out[1], levels[1]),
                                  .heater = isOn(out[2], levels[2]),
                                  .chiller = isOn(out[3], levels[3])});
}

std::array<int, 8> levelsForDataByte(const LineMap& map, std::uint8_t dataByte) {
    std::array<int, 8> levels{};
    for (unsigned bit = 0; bit < levels.size(); ++bit) {
        // Bit n goes to Dn: with active-high lines, 0x05 sets D0 and D2 to 1 and the other six to
        // 0.
        levels[bit] =
            levelFor(map.controllerInputs[bit], ((static_cast<unsigned>(dataByte) >> bit) & 1U) != 0);
    }
    return levels;
}

std::optional<LineUsedTwice> lineUsedTwice(const LineMap& map) {
    struct Use {
        const LineRef* line;
        const char* signal;
    };
    std::vector<Use> uses;
    for (unsigned i = 0; i < map.controllerOutputs.size(); ++i) {
        uses.push_back({&map.controllerOutputs[i], controllerOutputNames[i]});
    }
    for (unsigned i = 0; i < map.controllerInputs.size(); ++i) {
        uses.push_back({&map.controllerInputs[i], controllerInputNames[i]});
    }
    for (auto first = uses.begin(); first != uses.end(); ++first) {
        for (auto second = first + 1; second != uses.end(); ++second) {
            // Two empty names mean both lines are given by number, so the offsets decide. A name
            // against a number never matches here.
            if (first->line->name == second->line->name &&
                (!first->line->name.empty() || first->line->offset == second->line->offset)) {
                // The index counts across both groups: if D1 and D5 share a line, `second` is 4 +
                // 5 = 9.
                return LineUsedTwice{first->line->describe() + " is both " + first->signal + " and " +
                                         second->signal,
                                     static_cast<unsigned>(second - uses.begin())};
            }
        }
    }
    return std::nullopt;
}

} // namespace pasteurizer::gpio
