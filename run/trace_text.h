#pragma once

#include "run/trace_record.h"

#include <cstdint>
#include <string>

// Small pieces of text that both trace formats write.

namespace pasteurizer::trace_text {

/// Appends an integer.
void appendInt(std::string& out, std::int64_t value);
/// Appends a real in the shortest form that reads back as the same double.
void appendReal(std::string& out, double value);
/// Appends run time in seconds with `decimals` places (3 or 6).
void appendSeconds(std::string& out, std::int64_t micros, int decimals);
/// Appends what an event record says: "START pressed", "cue Sounds\inletOpen.wav", "error 999",
/// "fault d3 stuck0", "fault heater cleared".
void appendEvent(std::string& out, const TraceRecord& record);

} // namespace pasteurizer::trace_text
