#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    Error,  // an error ended the run; detail: its number
    End,    // the run is over
    Fault,  // a fault on a controller line was set or cleared; detail: faults::encode (run/faults/fault.h);
            // data: TraceRecord::fromPanel when the window's fault panel set it
    Serial, // a piece of a line of text on the port's serial line: see serialText()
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
                           // on the wire; Fault event: fromPanel or 0

    static constexpr std::uint8_t boilingLamp = 1;
    static constexpr std::uint8_t freezingLamp = 2;
    static constexpr std::uint8_t fromPanel = 1; // a Fault event's data: set in the window's fault panel
};
static_assert(sizeof(TraceRecord) == 32, "the ring's bytes per record are documented");

} // namespace pasteurizer

namespace pasteurizer {

// A line of the serial line in the trace. Records are of one size, so a line goes into Event records of
// TraceEvent::Serial, serialPiece bytes each, one after the other: the text in the bytes of the sample's
// fields (number to lamps), status the bytes of it used, data 1 when the line goes on in the next record
// and 0 in its last. An empty line is one record with nothing in it.

/// The bytes of a line in one record.
inline constexpr std::size_t serialPiece = 16;
inline constexpr std::size_t serialPieceAt = offsetof(TraceRecord, number);
static_assert(offsetof(TraceRecord, kind) - serialPieceAt == serialPiece, "a piece fills number to lamps");

/// Puts `piece` (at most serialPiece bytes) in `record`, which goes on in the next record with `more`.
inline void putSerialPiece(TraceRecord& record, std::string_view piece, bool more) {
    std::array<char, sizeof(TraceRecord)> bytes{};
    std::memcpy(bytes.data(), &record, sizeof record);
    const std::size_t length = piece.size() < serialPiece ? piece.size() : serialPiece;
    std::memcpy(bytes.data() + serialPieceAt, piece.data(), length);
    std::memcpy(&record, bytes.data(), sizeof record);
    record.status = static_cast<std::uint8_t>(length);
    record.data = more ? 1 : 0;
}

/// Appends the piece of a line in `record` to `line`; true when it was the line's last piece.
template <typename Text> bool takeSerialPiece(const TraceRecord& record, Text& line) {
    std::array<char, sizeof(TraceRecord)> bytes{};
    std::memcpy(bytes.data(), &record, sizeof record);
    const std::size_t length = record.status < serialPiece ? record.status : serialPiece;
    line.append(bytes.data() + serialPieceAt, length);
    return record.data == 0;
}

} // namespace pasteurizer
