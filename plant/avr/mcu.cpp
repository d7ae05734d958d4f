/*
 * Holds fixed tables of the supported microcontrollers and known boards, and answers lookups by
 * name, vector count or pin. The lookups scan linearly and return copies, or nothing when no row
 * matches; the text in a copy stays valid because it refers to string literals.
 */
#include "plant/avr/mcu.h"

#include <array>

namespace pasteurizer::avr {
namespace {

const std::array<Mcu, 2> mcus{{
    {"atmega328p", "Arduino Uno", 32 * 1024, 1024, 4 * 1024, 26, "BCD", 5, unoMap, Pin{'D', 0}, Pin{'D', 1}},
    {"atmega2560", "Arduino Mega 2560", 256 * 1024, 4096, 8 * 1024, 57, "ABCDEFGHJKL", 6, megaMap,
     Pin{'E', 0}, Pin{'E', 1}},
}};

// Has a row for each microcontroller above, with the same vector count, plus a board that is
// recognised only to be refused.
const std::array<OtherBoard, 3> boards{{
    {"atmega328p", "Arduino Uno", 26, true},
    {"atmega2560", "Arduino Mega 2560", 57, true},
    {"atmega32u4", "Arduino Leonardo", 43, false},
}};

// The Arduino Mega 2560's digital pins 0 to 53, by port and bit; its analog pins A0 to A15 are PF0 to PK7.
constexpr std::array<const char*, 54> megaDigitalPins{
    "PE0", "PE1", "PE4", "PE5", "PG5", "PE3", "PH3", "PH4", "PH5", "PH6", "PB4", "PB5", "PB6", "PB7",
    "PJ1", "PJ0", "PH1", "PH0", "PD3", "PD2", "PD1", "PD0", "PA0", "PA1", "PA2", "PA3", "PA4", "PA5",
    "PA6", "PA7", "PC7", "PC6", "PC5", "PC4", "PC3", "PC2", "PC1", "PC0", "PD7", "PG2", "PG1", "PG0",
    "PL7", "PL6", "PL5", "PL4", "PL3", "PL2", "PL1", "PL0", "PB3", "PB2", "PB1", "PB0"};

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
        // The first name gets no separator, the last gets "or", and those between get commas.
        text += n == 0 ? "" : n + 1 == mcus.size() ? " or " : ", ";
        text += std::string(mcus[n].name) + " (" + std::string(mcus[n].board) + ")";
    }
    return text;
}

std::optional<OtherBoard> boardByVectors(unsigned vectors) {
    for (const OtherBoard& board : boards) {
        if (board.vectors == vectors) {
            return board;
        }
    }
    return std::nullopt;
}

std::string arduinoPinName(std::string_view mcu, Pin pin) {
    if (mcu == "atmega328p") {
        if (pin.port == 'D') {
            return std::to_string(pin.bit);
        }
        // PB5 becomes "13". PB6 and PB7 fall through to the port name.
        if (pin.port == 'B' && pin.bit < 6) {
            return std::to_string(8 + pin.bit);
        }
        if (pin.port == 'C' && pin.bit < 6) {
            return "A" + std::to_string(pin.bit);
        }
    } else if (mcu == "atmega2560") {
        if (pin.port == 'F' || pin.port == 'K') {
            // Port K continues after port F's eight pins, so PK3 is "A11".
            return "A" + std::to_string((pin.port == 'K' ? 8 : 0) + pin.bit);
        }
        const std::string name = pin.name();
        // The index in the table is the Arduino number: PE4 stands at index 2 and gives "2".
        for (std::size_t n = 0; n < megaDigitalPins.size(); ++n) {
            if (name == megaDigitalPins[n]) {
                return std::to_string(n);
            }
        }
    }
    return pin.name();
}

} // namespace pasteurizer::avr
