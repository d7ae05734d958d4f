#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pasteurizer {

/// What a record of the trace holds.
enum class RecordKind : std::uint8_t {
    Sample, // the end of a scan tick (and the start-up, as tick 0): the whole plant as it stands
    Write,  // a byte written to the data register, at its own time
    Event,  // something that happened, see TraceEvent
    Wire,   // the bytes on the controller's wires while a fault makes them differ from the plant's view:
            // status the byte the controller drives, data the byte it reads; number 1 while they differ,
            // 0 on the record that says they agree again
};

/// The events of a run.
enum class TraceEvent : std::uint8_t {
    Start,  // the operator pressed START
    Reset,  // Reset Model, or the service panel's second reset
    Button, // another button of the service panels; detail: the Button
    Cue,    // a sound cue started; detail: its index in traceCueFiles
    Pause,
    Resume,
    Error, // an error ended the run; detail: its number
    End,   // the run is over
    Fault, // a fault on a controller line was set or cleared; detail: faults::encode (run/faults/fault.h)
    Count,
};

/// The words an event is written with in a trace file: "START pressed", "Reset Model", ...
std::string_view traceEventName(TraceEvent event);

/// The sound files a Cue event can name, by index.
inline constexpr std::array<std::string_view, 7> traceCueFiles{"open-heineken.wav",
                                                               "filling-heineken.wav",
                                                               "Sounds\\inletOpen.wav",
                                                               "Sounds\\clockChimes.wav",
                                                               "Sounds\\thank_you.wav",
                                                               "Sounds\\alarm.wav",
                                                               "37MAMBO.MID"};

/// What each cue of traceCueFiles announces, by the same index: the events' words in a trace file.
inline constexpr std::array<std::string_view, 7> traceCueMeanings{
    "greeting",           "drain pump started",
    "inlet valve opened", "chimes (tank full or temperature limit)",
    "tank drained",       "boiling or freezing alarm",
    "MIDI tune"};

/// One record of the trace: 32 bytes, kept in a ring in memory and streamed to a trace file.
struct TraceRecord {
    std::int64_t time = 0;    // microseconds of run time
    std::uint32_t scan = 0;   // the scan tick: this one for a sample, the last one before it otherwise
    std::int32_t number = 0;  // Sample: the pasteurizing seconds as shown; Event: what it names (a
                              // button, a cue, an error's number, a fault)
    double temperature = 0.0; // Sample: the temperature as the model holds it, °F
    std::int16_t shownTemperature = 0; // Sample: the temperature as shown, whole degrees
    std::int8_t level = 0;             // Sample: the level in steps, 0 to 21
    std::uint8_t lamps = 0;            // Sample: bit 0 the boiling lamp, bit 1 the freezing lamp
    RecordKind kind = RecordKind::Sample;
    TraceEvent event = TraceEvent::Start; // Event: which
    std::uint8_t status = 0;              // Sample: the status byte read in this tick; Wire: on the wire
    std::uint8_t data = 0; // Sample: the data register as last written; Write: the byte written; Wire:
                           // on the wire

    static constexpr std::uint8_t boilingLamp = 1;
    static constexpr std::uint8_t freezingLamp = 2;
};
static_assert(sizeof(TraceRecord) == 32, "the ring's bytes per record are documented");

} // namespace pasteurizer
