#pragma once

#include "plant/avr/pin_map.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The microcontrollers the board can be, and what the co-simulation needs to know of each.

namespace pasteurizer::avr {

/// One microcontroller: its name as avr-gcc and simavr spell it, its flash, its board's default map.
struct Mcu {
    std::string_view name;          // "atmega328p"
    std::string_view board;         // "Arduino Uno"
    std::uint32_t flashBytes;       // program memory
    std::uint32_t eepromBytes;      // EEPROM
    std::uint32_t bootSectionBytes; // the largest boot section its fuses can set, at the top of the flash
    unsigned vectors;               // entries of its interrupt vector table, the reset vector among them
    std::string_view ports;         // the port letters it has, "BCD"
    unsigned elfArchitecture; // what avr-gcc writes in the ELF header's flags for it: 5 (avr5), 6 (avr6)
    PinMap (*defaultMap)();
    Pin uartRx, uartTx; // UART0's pins, which Serial keeps
};

/// The microcontroller of that name, if it is one the board can be.
std::optional<Mcu> findMcu(std::string_view name);

/// "atmega328p (Arduino Uno) or atmega2560 (Arduino Mega 2560)", for messages.
std::string knownMcus();

/// A board a program may have been built for, told by its MCU's vector table: the boards the simulated
/// one can be, and the Arduino boards it cannot be.
struct OtherBoard {
    std::string_view mcu;   // "atmega32u4"
    std::string_view board; // "Arduino Leonardo"
    unsigned vectors;
    bool simulated; // --avr-mcu can make the board this one
};
/// The board whose MCU has a vector table of `vectors` entries, if one has.
std::optional<OtherBoard> boardByVectors(unsigned vectors);

/// The Arduino name of a pin of the MCU's board ("2", "A0"), or its port and bit ("PB6") for a pin the
/// board has no number for.
std::string arduinoPinName(std::string_view mcu, Pin pin);

/// The clock cycle the MCU has reached at `microseconds` of run time (scan tick n at n × 60 ms): the
/// cycle it runs to before the port's exchange at that instant. Exact in whole cycles for any clock.
constexpr std::uint64_t cycleAt(std::uint64_t microseconds, std::uint32_t clockHz) {
    constexpr std::uint64_t perSecond = 1'000'000;
    return microseconds / perSecond * clockHz + microseconds % perSecond * clockHz / perSecond;
}

} // namespace pasteurizer::avr
