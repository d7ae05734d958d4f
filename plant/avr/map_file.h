#pragma once

#include "plant/avr/pin_map.h"
#include "run/expected.h"

#include <string>
#include <string_view>

// The AVR pin map file: the board's wiring in TOML, in the shape of the GPIO map file, each signal on a
// pin named by its port and bit:
//
//   [controller_outputs]            # driven by the firmware, active high
//   drain_pump = "PD4"
//   inlet_valve = "PD5"
//   heater = "PD6"
//   chiller = "PD7"
//   [controller_inputs]             # driven by the plant, high for a 1
//   D0 = "PB0" ... D7 = "PC1"       # all eight

namespace pasteurizer::avr {

/// Reads a map file. A file that cannot be read or is malformed gives "FILE:LINE: what is wrong".
Expected<PinMap> readMapFile(const std::string& path);

/// Reads a map from its text; `path` names the file in messages.
Expected<PinMap> parseMap(std::string_view text, const std::string& path);

} // namespace pasteurizer::avr
