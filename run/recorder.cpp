/*
 * Turns the callbacks of a run into fixed-size records and keeps the newest in a ring that other
 * threads copy from without a lock. The callbacks on the run's thread remember the latest status
 * byte, data byte and shown values, and the end of a scan tick joins these with the model's state
 * into a sample. Each record goes through push(), whose counter m_next is all that copy() has to
 * tell whole records from overwritten ones.
 */
#include "run/recorder.h"

#include "plant/signal_map.h"
#include "run/run.h"

#include <algorithm>
#include <bit>

namespace pasteurizer {

// The switch has no default, so a compiler can warn of an event left without a name. Count and
// values outside the enumeration give an empty name.
std::string_view traceEventName(TraceEvent event) {
    switch (event) {
    case TraceEvent::Start:
        return "START pressed";
    case TraceEvent::Reset:
        return "Reset Model";
    case TraceEvent::Button:
        return "button";
    case TraceEvent::Cue:
        return "cue";
    case TraceEvent::Pause:
        return "paused";
    case TraceEvent::Resume:
        return "resumed";
    case TraceEvent::Error:
        return "error";
    case TraceEvent::End:
        return "end";
    case TraceEvent::Fault:
        return "fault";
    case TraceEvent::Serial:
        return "serial";
    case TraceEvent::Count:
        break;
    }
    return "";
}

// A power of two lets `n & m_mask` stand for n modulo the capacity: 1000 becomes 1024 with mask
// 1023, and record 1025 lands in slot 1. The capacity must be initialised before the ring and the
// mask, which are computed from it.
Recorder::Recorder(const Run& run, std::size_t capacity)
    : m_run(run)
    , m_capacity(std::bit_ceil(std::max<std::size_t>(capacity, 2)))
    , m_ring(std::make_unique<Slot[]>(m_capacity)) // NOLINT(*-avoid-c-arrays)
    , m_mask(m_capacity - 1)
    , m_status(signal::disconnectedStatus) {}

void Recorder::setText(Indicator id, std::string_view text) {
    m_shown.setText(id, text);
}

TraceRecord Recorder::sample() const {
    const ModelState& s = m_run.state();
    TraceRecord r;
    r.kind = RecordKind::Sample;
    stamp(r);
    r.number = m_shown.pasteurizingSeconds();
    r.temperature = s.temperature;
    r.shownTemperature = static_cast<std::int16_t>(m_shown.temperature());
    r.level = static_cast<std::int8_t>(s.i_fill);
    r.lamps = static_cast<std::uint8_t>((s.oneshot_alarm_audio != 0 ? TraceRecord::boilingLamp : 0) |
                                        (s.oneshot_freezing_audio != 0 ? TraceRecord::freezingLamp : 0));
    // The bytes last seen passing, not a fresh read: sampling does not touch the port.
    r.status = m_status;
    r.data = m_data;
    return r;
}

void Recorder::started() {
    push(sample()); // tick 0: the plant as the start-up left it
}

// Every record carries the run's time and scan as they stand: a tick's, a press's or the shutdown's.
void Recorder::stamp(TraceRecord& record) const {
    record.time = m_run.now().count();
    record.scan = m_run.scans();
}

void Recorder::tickEnds(Timer timer) {
    // Ticks of the other timer leave no sample; what they write to the port is recorded by
    // dataWritten().
    if (timer == Timer::Scan) {
        push(sample());
    }
}

void Recorder::statusRead(std::uint8_t status) {
    m_status = status;
}

void Recorder::dataWritten(std::uint8_t data) {
    m_data = data;
    TraceRecord r;
    r.kind = RecordKind::Write;
    stamp(r);
    r.data = data;
    push(r);
}

void Recorder::cueStarted(std::string_view file) {
    const auto found = std::find(traceCueFiles.begin(), traceCueFiles.end(), file);
    // A file that is not in the list gets the list's size as its number, one past the last valid
    // index.
    pushEvent(TraceEvent::Cue, static_cast<std::uint32_t>(found - traceCueFiles.begin()));
}

void Recorder::pressed(Button button, RunTime /*time*/) {
    switch (button) {
    case Button::START:
        pushEvent(TraceEvent::Start, 0);
        break;
    case Button::ResetModel:
    case Button::ArchiveReset:
        // Both resets share one event; the number tells which button it was.
        pushEvent(TraceEvent::Reset, static_cast<std::uint32_t>(button));
        break;
    default:
        pushEvent(TraceEvent::Button, static_cast<std::uint32_t>(button));
        break;
    }
}

void Recorder::pausedChanged(bool paused, RunTime /*time*/) {
    pushEvent(paused ? TraceEvent::Pause : TraceEvent::Resume, 0);
}

void Recorder::errorRaised(int number, std::string_view /*message*/) {
    pushEvent(TraceEvent::Error, static_cast<std::uint32_t>(number));
}

void Recorder::ended(RunTime /*time*/) {
    pushEvent(TraceEvent::End, 0);
    // Set after the End record is published, with release order: a reader that sees finished()
    // return true and then calls written() has the End record counted in.
    m_finished.store(true, std::memory_order_release);
}

void Recorder::serialLine(RunTime /*time*/, std::string_view line) {
    TraceRecord r;
    r.kind = RecordKind::Event;
    r.event = TraceEvent::Serial;
    stamp(r);
    // The body runs at least once, so an empty line still leaves a record. The flag given to
    // putSerialPiece() says that more follows: a line of two full pieces and one character makes
    // three records, flagged true, true, false, all with the same time and scan.
    do {
        const std::string_view piece = line.substr(0, serialPiece);
        line.remove_prefix(piece.size());
        putSerialPiece(r, piece, !line.empty());
        push(r);
    } while (!line.empty());
}

void Recorder::note(TraceEvent event, std::uint32_t detail, std::uint8_t data) {
    pushEvent(event, detail, data);
}

void Recorder::wireView(std::uint8_t status, std::uint8_t data, bool differs) {
    TraceRecord r;
    r.kind = RecordKind::Wire;
    stamp(r);
    r.number = differs ? 1 : 0;
    r.status = status;
    r.data = data;
    push(r);
}

void Recorder::pushEvent(TraceEvent event, std::uint32_t detail, std::uint8_t data) {
    TraceRecord r;
    r.kind = RecordKind::Event;
    stamp(r);
    r.event = event;
    r.number = static_cast<std::int32_t>(detail);
    r.data = data;
    push(r);
}

// The ring is a sequence lock per record: the run's thread is its only writer. It announces record n's
// slot is being overwritten by having published n - capacity + 1 records before it (the release fence
// orders that before the words), and publishes n after the words. A reader copies the words, then looks
// at how many were published: every record the writer may have touched meanwhile is dropped as lost.
void Recorder::push(const TraceRecord& record) {
    const auto words = std::bit_cast<Words>(record);
    // Relaxed is enough here, since no other thread changes m_next.
    const std::uint64_t n = m_next.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    Slot& slot = m_ring[n & m_mask];
    for (std::size_t i = 0; i < words.size(); ++i) {
        slot.words[i].store(words[i], std::memory_order_relaxed);
    }
    m_next.store(n + 1, std::memory_order_release);
}

std::uint64_t Recorder::written() const {
    return m_next.load(std::memory_order_acquire);
}

// With a capacity of 8 and 10 records written this gives 2. The writer may already be replacing
// that very record with number 10, which is why copy() checks again with a bound one higher.
std::uint64_t Recorder::oldest() const {
    const std::uint64_t next = written();
    return next > m_capacity ? next - m_capacity : 0;
}

bool Recorder::finished() const {
    return m_finished.load(std::memory_order_acquire);
}

// Copies first and checks afterwards. Say the capacity is 8, `from` is 0 and 10 records are
// written: records 2 to 9 are copied. If 12 are published by the time of the check, the first
// intact one is 12 - 8 + 1 = 5, so 2, 3 and 4 are erased again, `lost` is 5 and the return value
// is 10. Once the ring has filled, a copy therefore yields at most capacity - 1 records.
std::uint64_t Recorder::copy(std::uint64_t from, std::vector<TraceRecord>& out, std::size_t most,
                             std::uint64_t& lost) const {
    const std::uint64_t start = from < oldest() ? oldest() : from;
    const std::uint64_t until = std::min<std::uint64_t>(written(), start + most);
    const std::size_t first = out.size();
    for (std::uint64_t n = start; n < until; ++n) {
        Words words{};
        const Slot& slot = m_ring[n & m_mask];
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = slot.words[i].load(std::memory_order_relaxed);
        }
        out.push_back(std::bit_cast<TraceRecord>(words));
    }
    // Records the writer overwrote, or was overwriting, while they were copied: the writer had started
    // record n + capacity once it had published n + 1.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t published = m_next.load(std::memory_order_relaxed);
    const std::uint64_t intact = published >= m_capacity ? published - m_capacity + 1 : 0;
    std::uint64_t kept = start;
    if (intact > start) {
        // Bounded by `until`, so that no more is erased than was copied when the writer has
        // overtaken the whole copy. Records that were in `out` before the call stay.
        kept = std::min(intact, until);
        const auto torn = static_cast<std::ptrdiff_t>(kept - start);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(first),
                  out.begin() + static_cast<std::ptrdiff_t>(first) + torn);
    }
    lost = kept - from;
    // A `from` beyond the last record copies nothing and comes back unchanged, so the reader's
    // position does not move backwards.
    return std::max(until, kept);
}

} // namespace pasteurizer
