#pragma once

#include "run/expected.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which pin of the microcontroller carries which controller signal. Every signal is active high at the
// firmware: digitalWrite(HEATER, HIGH) turns the heater on, digitalRead(LEVEL) is HIGH while the level
// sensor is on.

namespace pasteurizer::avr {

/// One pin: a port letter and a bit, PD4 = {'D', 4}.
struct Pin {
    char port = 'B';
    std::uint8_t bit = 0;

    /// "PD4".
    [[nodiscard]] std::string name() const;

    friend constexpr bool operator==(Pin, Pin) = default;
};

/// "PD4" (also "pd4", "D4" is not a pin name) to a pin; nothing for anything else.
std::optional<Pin> parsePin(std::string_view text);

/// The four controller outputs, in the order of PinMap::controllerOutputs.
inline constexpr std::array<const char*, 4> controllerOutputNames{"drain_pump", "inlet_valve", "heater",
                                                                  "chiller"};
/// The eight controller inputs: bit n of the data byte is Dn.
inline constexpr std::array<const char*, 8> controllerInputNames{"D0", "D1", "D2", "D3",
                                                                 "D4", "D5", "D6", "D7"};

/// The data-space addresses of a port's three registers (PINx, DDRx, PORTx follow each other), or
/// nothing for a letter the ATmega family has no port for.
struct PortRegisters {
    std::uint16_t pin;
    std::uint16_t ddr;
    std::uint16_t port;
};
std::optional<PortRegisters> registersOf(char port);

/// The board's wiring to the plant.
struct PinMap {
    /// Driven by the firmware: drain pump, inlet valve, heater, chiller.
    std::array<Pin, 4> controllerOutputs;
    /// Driven by the plant: the controller's inputs D0 (START) to D7.
    std::array<Pin, 8> controllerInputs;

    friend bool operator==(const PinMap&, const PinMap&) = default;
};

/// The Arduino Uno (ATmega328P): outputs on D4 to D7 (PD4 to PD7), inputs on pins 8 to 13 (PB0 to PB5),
/// A0 and A1 (PC0, PC1). Serial (PD0, PD1) stays free.
PinMap unoMap();

/// The Arduino Mega 2560 with the same Arduino pin numbers: outputs on 4 to 7 (PG5, PE3, PH3, PH4),
/// inputs on 8 to 13 (PH5, PH6, PB4 to PB7), A0 and A1 (PF0, PF1).
PinMap megaMap();

/// Whether the map gives each signal a pin of its own; fails naming the first pin it gives two signals
/// ("PD4 is both heater and D3").
Expected<void> checkPinsUsedOnce(const PinMap& map);

/// Whether every pin of the map is on a port the MCU has (`ports`: its letters); fails naming the first
/// that is not.
Expected<void> checkPinsOnPorts(const PinMap& map, std::string_view ports, std::string_view mcu);

/// The controller's outputs from the MCU's registers: an output is on while its pin is an output
/// (its DDR bit set) driven high (its PORT bit set); a pin the firmware has not made an output is off.
/// `readRegister` gives the byte at a data-space address.
template <typename ReadRegister>
std::array<bool, 4> outputsFrom(const PinMap& map, ReadRegister&& readRegister);

/// The status byte the plant reads for these controller outputs (drain pump, inlet valve, heater,
/// chiller): the byte of a parallel port with the same outputs on.
std::uint8_t statusByteFor(const std::array<bool, 4>& outputs);

/// The level (true = high) of each input pin, D0 first, for a data byte the plant writes.
constexpr std::array<bool, 8> inputLevels(std::uint8_t dataByte) {
    std::array<bool, 8> levels{};
    for (std::size_t n = 0; n < levels.size(); ++n) {
        levels[n] = ((static_cast<unsigned>(dataByte) >> n) & 1U) != 0;
    }
    return levels;
}

} // namespace pasteurizer::avr

namespace pasteurizer::avr {

template <typename ReadRegister>
std::array<bool, 4> outputsFrom(const PinMap& map, ReadRegister&& readRegister) {
    std::array<bool, 4> on{};
    for (std::size_t n = 0; n < on.size(); ++n) {
        const Pin pin = map.controllerOutputs[n];
        const auto registers = registersOf(pin.port);
        if (!registers) {
            continue;
        }
        const unsigned mask = 1U << pin.bit;
        on[n] = (readRegister(registers->ddr) & mask) != 0 && (readRegister(registers->port) & mask) != 0;
    }
    return on;
}

} // namespace pasteurizer::avr
