#pragma once

#include "plant/gpio/line_map.h"
#include "run/expected.h"

#include <string>
#include <string_view>

// The GPIO map file: a board's line map in TOML, for boards other than a Raspberry Pi.
//
//   chip = "gpiochip0"                       # optional; --port gpio:CHIP names another
//   [controller_outputs]                     # read by the board
//   bias = "pull-up"                         # optional: "as-is" (default), "disabled", "pull-up",
//   "pull-down" drain_pump  = { line = 5, active_low = true } inlet_valve = { line = "GPIO6", active_low =
//   true } heater = 13                              # a number or a name alone: active high chiller = 19
//   [controller_inputs]                      # driven by the board
//   D0 = 17 ... D7 = 16                      # all eight

namespace pasteurizer::gpio {

/// Reads a map file. A file that cannot be read or is malformed gives the message "FILE:LINE: what is
/// wrong" (without the line where the fault has none, such as a missing table).
Expected<LineMap> readMapFile(const std::string& path);

/// Reads a map from its text; `path` names the file in messages.
Expected<LineMap> parseMap(std::string_view text, const std::string& path);

} // namespace pasteurizer::gpio
