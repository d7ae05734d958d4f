/*
 * Builds pieces of trace text by appending to a string the caller owns, so successive calls extend
 * one line. Numbers go through std::to_chars, which ignores the locale. An event record's number
 * is read according to its event: as a table index, an encoded fault or a plain value.
 */
#include "run/trace_text.h"

#include "run/faults/fault.h"
#include "run/run_observer.h"

#include <array>
#include <charconv>

namespace pasteurizer::trace_text {
namespace {

// Indexed by a Button record's number, so the order must match the button numbers in the VCD
// detail comment.
constexpr std::array<std::string_view, 13> buttonNames{
    "START", "Reset Model",  "Audio Test", "D1",     "D2",   "D3",     "D4",
    "D5",    "second reset", "AUTO",       "MANUAL", "Midi", "Silence"};

} // namespace

void appendInt(std::string& out, std::int64_t value) {
    std::array<char, 24> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    out.append(text.data(), result.ptr);
}

void appendReal(std::string& out, double value) {
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    out.append(text.data(), result.ptr);
}

void appendSeconds(std::string& out, std::int64_t micros, int decimals) {
    if (micros < 0) {
        // Written separately because the whole part may be 0: -250000 with three decimals gives
        // -0.250.
        out += '-';
        micros = -micros;
    }
    appendInt(out, micros / 1'000'000);
    out += '.';
    std::int64_t fraction = micros % 1'000'000;
    std::int64_t unit = 100'000;
    // Digits are cut, not rounded: 1234567 with three decimals gives 1.234. After six places unit
    // is 0, so a seventh would divide by zero.
    for (int place = 0; place < decimals; ++place) {
        out += static_cast<char>('0' + fraction / unit);
        fraction %= unit;
        unit /= 10;
    }
}

void appendEvent(std::string& out, const TraceRecord& record) {
    // A negative number becomes a huge index, so the single upper-bound checks below catch it too.
    const auto detail = static_cast<std::size_t>(record.number);
    switch (record.event) {
    case TraceEvent::Cue: // what the cue announces, not its sound file
        out += detail < traceCueMeanings.size() ? traceCueMeanings[detail] : std::string_view("cue ?");
        return;
    case TraceEvent::Button:
        out += "button ";
        out += detail < buttonNames.size() ? buttonNames[detail] : std::string_view("?");
        return;
    case TraceEvent::Fault:
        if (const auto fault = faults::decode(static_cast<std::uint32_t>(record.number))) {
            out += "fault ";
            out += faults::describe(*fault);
        } else {
            out += "fault ?";
        }
        return;
    case TraceEvent::Error:
        out += "error ";
        appendInt(out, record.number);
        return;
    default:
        out += traceEventName(record.event);
        return;
    }
}

} // namespace pasteurizer::trace_text
