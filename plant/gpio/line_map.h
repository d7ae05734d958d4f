#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Which GPIO line of a board carries which controller signal, and with which polarity.

namespace pasteurizer::gpio {

/// One GPIO line: found by its number on the chip or, when `name` is not empty, by its name.
struct LineRef {
    unsigned offset = 0;
    std::string name;
    bool activeLow = false; // the signal is on while the line is low

    /// "line 17" or "line \"GPIO17\"", for messages.
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const LineRef&, const LineRef&) = default;
};

/// The pull resistor the kernel gives the input lines, where the chip supports one.
enum class Bias { AsIs, Disabled, PullUp, PullDown };

/// The four controller outputs, in the order of LineMap::controllerOutputs.
inline constexpr std::array<const char*, 4> controllerOutputNames{"drain_pump", "inlet_valve", "heater",
                                                                  "chiller"};
/// The eight controller inputs, in the order of LineMap::controllerInputs: bit n of the data byte is Dn.
inline constexpr std::array<const char*, 8> controllerInputNames{"D0", "D1", "D2", "D3",
                                                                 "D4", "D5", "D6", "D7"};

/// The board's side of the controller's wiring.
struct LineMap {
    /// The chip, as libgpiod looks it up: "gpiochip0", "/dev/gpiochip4", a label or a number.
    std::string chip = "gpiochip0";
    /// The controller's outputs, read as input lines: drain pump, inlet valve, heater, chiller.
    std::array<LineRef, 4> controllerOutputs;
    /// The pull resistor of those input lines (one for all: the kernel sets it per request).
    Bias inputBias = Bias::AsIs;
    /// The controller's inputs D0 to D7, driven as output lines.
    std::array<LineRef, 8> controllerInputs;

    friend bool operator==(const LineMap&, const LineMap&) = default;
};

/// The default map: a Raspberry Pi's 40-pin header on gpiochip0, by BCM line number. The controller's
/// outputs pull their lines low when on (open collector or opto-coupler) against the pull-ups; the
/// data lines are high for a 1.
LineMap raspberryPiMap();

/// The status byte the logic reads for these input-line levels (1 = high, in the order of
/// controllerOutputs): the byte a parallel port reads for the same controller outputs, so every output
/// off (nothing connected) reads 0x78.
std::uint8_t statusByteFromLevels(const LineMap& map, const std::array<int, 4>& levels);

/// The level (1 = high) of each data line, D0 first, for a data byte.
std::array<int, 8> levelsForDataByte(const LineMap& map, std::uint8_t dataByte);

/// A line the map names for two signals.
struct LineUsedTwice {
    std::string message; // "line 17 is both D0 and D5"
    unsigned second;     // the second signal: 0-3 the controller's outputs, 4-11 D0 to D7
};

/// The first line named for two signals, if any. Only lines given the same way (both by number or both
/// by name) are compared: the chip tells which number a name has.
std::optional<LineUsedTwice> lineUsedTwice(const LineMap& map);

} // namespace pasteurizer::gpio
