#pragma once

#include <cstdint>

// Which bit of which parallel-port register carries which controller signal.

namespace pasteurizer::signal {

/// I/O addresses of the first parallel port's registers.
inline constexpr std::int16_t dataRegister = 888;   // 0x378, simulator to controller, written only
inline constexpr std::int16_t statusRegister = 889; // 0x379, controller to simulator, read only

/// A data-register line: bit n drives controller input Dn, not inverted (a 1 is a high line).
struct DataLine {
    std::uint8_t mask;      // OR with this to set the line
    std::uint8_t clearMask; // AND with this to clear it
};

inline constexpr DataLine D0{1, 254};  // START push-button
inline constexpr DataLine D1{2, 253};  // "PB#2" on the service panel
inline constexpr DataLine D2{4, 251};  // temperature limit switch
inline constexpr DataLine D3{8, 247};  // level sensor
inline constexpr DataLine D4{16, 239}; // "Low Level Sensor", the serve request
inline constexpr DataLine D5{32, 223}; // "Cold Temp Limit"

/// Whole-image values: the reset image has D4, D5 and D6 set; the cleared image has every line low.
inline constexpr std::int16_t resetImage = 112;
inline constexpr std::int16_t clearedImage = 0;

/// A status-register line carrying one controller output. All four outputs are active-low at the
/// connector; the port inverts the busy line (bit 7) on its way in, so the chiller reads 1 when on.
struct StatusLine {
    std::uint8_t mask;
    bool onWhenSet; // the register bit that means the output is on
};

inline constexpr StatusLine S4{16, false}; // drain pump, pin 13 (select)
inline constexpr StatusLine S5{32, false}; // inlet valve, pin 12 (paper end)
inline constexpr StatusLine S6{64, false}; // heater, pin 10 (acknowledge)
inline constexpr StatusLine S7{128, true}; // chiller, pin 11 (busy, inverted by the port)

/// True when the status byte says the line's controller output is on.
constexpr bool isOn(StatusLine line, unsigned statusByte) {
    return ((statusByte & line.mask) != 0) == line.onWhenSet;
}

/// The controller's four outputs, true = on.
struct ControllerOutputs {
    bool drainPump = false;
    bool inletValve = false;
    bool heater = false;
    bool chiller = false;

    friend constexpr bool operator==(const ControllerOutputs&, const ControllerOutputs&) = default;
};

/// The status byte a standard port reads for these outputs. Bits 0 to 2 read 0 and bit 3 (the error
/// line, pulled up) reads 1; with every output off this is 0x78, a port with nothing connected.
constexpr std::uint8_t statusByteFor(ControllerOutputs out) {
    unsigned byte = 0x08;
    const auto put = [&byte](StatusLine line, bool on) {
        if (on == line.onWhenSet) {
            byte |= line.mask;
        }
    };
    put(S4, out.drainPump);
    put(S5, out.inletValve);
    put(S6, out.heater);
    put(S7, out.chiller);
    return static_cast<std::uint8_t>(byte);
}

/// What a port with nothing connected reads: every output off.
inline constexpr std::uint8_t disconnectedStatus = statusByteFor({});

/// The controller outputs that a status byte carries; bits 0 to 3 are not looked at.
constexpr ControllerOutputs outputsIn(unsigned statusByte) {
    return {isOn(S4, statusByte), isOn(S5, statusByte), isOn(S6, statusByte), isOn(S7, statusByte)};
}

} // namespace pasteurizer::signal
