#pragma once

#include "run/faults/fault_layer.h"
#include "run/lab/record_ring.h"
#include "run/run_feed.h"
#include "run/signals/run_signals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace pasteurizer::lab {

/// A text of at most N - 1 bytes in a record of fixed size: longer texts are cut (at a UTF-8 character's
/// start), never allocated.
template <std::size_t N> struct FixedText {
    std::array<char, N> bytes{};
    std::uint16_t size = 0;

    void assign(std::string_view text) {
        std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
        while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0U) == 0x80U) {
            --n; // not inside a character
        }
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = text[i];
        }
        size = static_cast<std::uint16_t>(n);
    }
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

/// The checks' outcome so far: rules passed, failed and still waiting.
struct CheckCounts {
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint32_t pending = 0;

    friend bool operator==(const CheckCounts&, const CheckCounts&) = default;
};

/// The events the lab's broker never got, by why.
struct DropCounts {
    std::uint64_t serial = 0;  // serial lines beyond the rate a display can follow
    std::uint64_t queue = 0;   // events the full ring to the publisher had no room for
    std::uint64_t offline = 0; // events while the broker could not be reached (the publisher counts them)

    friend bool operator==(const DropCounts&, const DropCounts&) = default;
};

/// The run as it stands at the end of a tick, for the bench's state topic.
struct StateRecord {
    RunSignals values;  // the values as the check files' conditions read them
    double changed = 0; // the run's seconds when the controller last changed an output, an input or the level
    bool paused = false;
    bool hasError = false;
    std::uint32_t batches = 0; // batches ended (the tank drained after the pasteurizing clock ran)
    CheckCounts checks;
    DropCounts dropped;
    FixedText<256> error; // the error that ended the run, when hasError
};

/// What can happen in a run that the lab hears of as an event. Reconnected is the publisher's own: the
/// bench is back on the broker after a while away.
enum class EventKind : std::uint8_t { Start, Batch, Alarm, Pause, Resume, Error, Check, Serial, Reconnected };

/// One event of the run, for the bench's events topic.
struct EventRecord {
    EventKind kind = EventKind::Start;
    double t = 0;             // run seconds
    std::uint32_t tick = 0;   // the scan tick
    bool on = false;          // Alarm: on or off; Check: passed
    std::uint32_t number = 0; // Batch: its number, from 1; Error: the error's number; Serial: the lines
                              // left out just before this one; Reconnected: the milliseconds away
    FixedText<64> name;       // Alarm: "boiling" or "freezing"; Check: the rule's name
    FixedText<256> rule;      // Check: the rule as text
    FixedText<256> text;      // Error: its message; Check: why it failed; Serial: the line
};

/// The instructor's faults as they stand: each line's fault in effect and the faults armed for later
/// (as many as a run holds), in the fault grammar ("d3=stuck0", "heater=weak:50%@20000ms").
struct FaultsRecord {
    std::array<FixedText<48>, faults::lineCount> lines; // empty where the line has no fault
    std::array<FixedText<192>, faults::FaultLayer::mostArmed> pending;
    std::uint8_t pendingCount = 0;
};

/// In the ring: the faults changed; they are in the channel's faults, as they stand.
struct FaultsChanged {};

/// One record of the feed from the run's thread to the lab's publisher.
using LabRecord = std::variant<StateRecord, EventRecord, FaultsChanged>;

/// What the run's thread hands the lab's publisher: its records in order, and the instructor's faults
/// as they stand (too large for every slot of the ring, and only the latest matters).
struct LabChannel {
    explicit LabChannel(std::size_t capacity)
        : records(capacity) {}

    RecordRing<LabRecord> records;
    TripleBuffer<FaultsRecord> faults;
};

} // namespace pasteurizer::lab

namespace pasteurizer::lab {

/// True when `a` and `b` tell the same run apart from its time (t and tick): nothing a display shows
/// has changed.
bool sameApartFromTime(const StateRecord& a, const StateRecord& b);

} // namespace pasteurizer::lab
