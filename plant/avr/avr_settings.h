#pragma once

#include <cstdint>
#include <string>

namespace pasteurizer::avr {

/// The simulated board, as --port avr:FILE, --avr-mcu, --avr-clock and --avr-map give it.
struct AvrSettings {
    std::string firmware;           // the ELF or Intel HEX file
    std::string mcu = "atmega328p"; // the microcontroller
    std::uint32_t clockHz = 16'000'000;
    std::string mapFile; // empty: the board's default map
};

} // namespace pasteurizer::avr
