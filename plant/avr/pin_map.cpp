/*
 * Translates between pin names, port letters and AVR register addresses, builds the wiring of two
 * Arduino boards and checks such a wiring for conflicts. Both checks walk the twelve signals with
 * one running index, outputs first and then inputs, so a signal's name and its pin are looked up
 * in step. No state is kept between calls.
 */
#include "plant/avr/pin_map.h"

#include "plant/signal_map.h"

namespace pasteurizer::avr {

std::string Pin::name() const {
    return std::string{'P', port, static_cast<char>('0' + bit)};
}

std::optional<Pin> parsePin(std::string_view text) {
    // The length is tested first, so the indexing after it stays inside the text.
    if (text.size() != 3 || (text[0] != 'P' && text[0] != 'p') || text[2] < '0' || text[2] > '7') {
        return std::nullopt;
    }
    char port = text[1];
    if (port >= 'a' && port <= 'z') {
        port = static_cast<char>(port - 'a' + 'A');
    }
    // Comes after the upper-casing because registersOf knows capitals only: "pd4" becomes port D,
    // bit 4, while "PI0" is refused.
    if (!registersOf(port)) {
        return std::nullopt;
    }
    return Pin{port, static_cast<std::uint8_t>(text[2] - '0')};
}

std::optional<PortRegisters> registersOf(char port) {
    // Ports A to G sit in the I/O space from 0x20, three registers each; H to L (no I) in the extended
    // I/O space from 0x100.
    if (port >= 'A' && port <= 'G') {
        // Port D, for example: 0x20 + 3 * 3 = 0x29 for PIND, then 0x2A for DDRD and 0x2B for
        // PORTD.
        const auto pin = static_cast<std::uint16_t>(0x20 + 3 * (port - 'A'));
        return PortRegisters{pin, static_cast<std::uint16_t>(pin + 1), static_cast<std::uint16_t>(pin + 2)};
    }
    if (port == 'H' || (port >= 'J' && port <= 'L')) {
        // H counts as 0 and J follows as 1, which closes the gap at I. L is 3, so its first
        // register is at 0x109.
        const int index = port == 'H' ? 0 : port - 'J' + 1;
        const auto pin = static_cast<std::uint16_t>(0x100 + 3 * index);
        return PortRegisters{pin, static_cast<std::uint16_t>(pin + 1), static_cast<std::uint16_t>(pin + 2)};
    }
    return std::nullopt;
}

PinMap unoMap() {
    return {{Pin{'D', 4}, Pin{'D', 5}, Pin{'D', 6}, Pin{'D', 7}},
            {Pin{'B', 0}, Pin{'B', 1}, Pin{'B', 2}, Pin{'B', 3}, Pin{'B', 4}, Pin{'B', 5}, Pin{'C', 0},
             Pin{'C', 1}}};
}

PinMap megaMap() {
    return {{Pin{'G', 5}, Pin{'E', 3}, Pin{'H', 3}, Pin{'H', 4}},
            {Pin{'H', 5}, Pin{'H', 6}, Pin{'B', 4}, Pin{'B', 5}, Pin{'B', 6}, Pin{'B', 7}, Pin{'F', 0},
             Pin{'F', 1}}};
}

namespace {

const char* signalName(std::size_t index) {
    return index < controllerOutputNames.size() ? controllerOutputNames[index]
                                                : controllerInputNames[index - controllerOutputNames.size()];
}

// Must split the index as signalName does: 3 is the last output, 4 is the input D0.
Pin pinOf(const PinMap& map, std::size_t index) {
    return index < map.controllerOutputs.size() ? map.controllerOutputs[index]
                                                : map.controllerInputs[index - map.controllerOutputs.size()];
}

// Must equal the sizes of both arrays together, as the lookups above do not check their upper
// bound.
constexpr std::size_t signalCount = 12;

} // namespace

Expected<void> checkPinsUsedOnce(const PinMap& map) {
    for (std::size_t second = 1; second < signalCount; ++second) {
        // Comparing only with earlier signals visits each pair once and names the lower-numbered
        // signal first.
        for (std::size_t first = 0; first < second; ++first) {
            if (pinOf(map, first) == pinOf(map, second)) {
                return Failure(pinOf(map, first).name() + " is both " + signalName(first) + " and " +
                               signalName(second));
            }
        }
    }
    return {};
}

Expected<void> checkPinsOnPorts(const PinMap& map, std::string_view ports, std::string_view mcu) {
    for (std::size_t n = 0; n < signalCount; ++n) {
        const Pin pin = pinOf(map, n);
        // The search is case-sensitive, so the letters in ports must be capitals like those of the
        // pins.
        if (ports.find(pin.port) == std::string_view::npos) {
            return Failure(std::string(signalName(n)) + " is on " + pin.name() + ", but the " +
                           std::string(mcu) + " has no port " + pin.port +
                           " (its ports: " + std::string(ports) + ")");
        }
    }
    return {};
}

std::uint8_t statusByteFor(const std::array<bool, 4>& outputs) {
    return signal::statusByteFor({outputs[0], outputs[1], outputs[2], outputs[3]});
}

} // namespace pasteurizer::avr
