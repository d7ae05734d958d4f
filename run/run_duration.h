#pragma once

#include "run/run_time.h"

#include <optional>
#include <string>
#include <string_view>

namespace pasteurizer {

/// Reads a span of run time as people write it: "90s", "2.5s", "500ms", "2min" or "1500 ticks" (scan
/// ticks of 60 ms). Empty when the text is none of these, or negative.
std::optional<RunTime> parseRunDuration(std::string_view text);

/// A span of run time as the reports write it: "12.34 s".
std::string formatRunTime(RunTime time);

} // namespace pasteurizer
