#include "plant/avr/mcu.h"

#include <array>

namespace pasteurizer::avr {
namespace {

const std::array<Mcu, 2> mcus{{
    {"atmega328p", "Arduino Uno", 32 * 1024, "BCD", 5, unoMap},
    {"atmega2560", "Arduino Mega 2560", 256 * 1024, "ABCDEFGHJKL", 6, megaMap},
}};

} // namespace

std::optional<Mcu> findMcu(std::string_view name) {
    for (const Mcu& mcu : mcus) {
        if (mcu.name == name) {
            return mcu;
        }
    }
    return std::nullopt;
}

std::string knownMcus() {
    std::string text;
    for (std::size_t n = 0; n < mcus.size(); ++n) {
        text += n == 0 ? "" : n + 1 == mcus.size() ? " or " : ", ";
        text += std::string(mcus[n].name) + " (" + std::string(mcus[n].board) + ")";
    }
    return text;
}

} // namespace pasteurizer::avr
