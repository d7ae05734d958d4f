#include "run/recorder.h"

#include "plant/signal_map.h"
#include "run/run.h"

#include <algorithm>
#include <bit>

namespace pasteurizer {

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

Recorder::Recorder(const Run& run, std::size_t capacity)
    : m_run(run)
    , m_ring(std::bit_ceil(std::max<std::size_t>(capacity, 2)))
    , m_mask(m_ring.size() - 1)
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
    pushEvent(TraceEvent::Cue, static_cast<std::uint32_t>(found - traceCueFiles.begin()));
}

void Recorder::pressed(Button button, RunTime /*time*/) {
    switch (button) {
    case Button::START:
        pushEvent(TraceEvent::Start, 0);
        break;
    case Button::ResetModel:
    case Button::ArchiveReset:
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
    const std::lock_guard lock(m_lock);
    m_finished = true;
}

void Recorder::serialLine(RunTime /*time*/, std::string_view line) {
    TraceRecord r;
    r.kind = RecordKind::Event;
    r.event = TraceEvent::Serial;
    stamp(r);
    do {
        const std::string_view piece = line.substr(0, serialPiece);
        line.remove_prefix(piece.size());
        putSerialPiece(r, piece, !line.empty());
        push(r);
    } while (!line.empty());
}

void Recorder::note(TraceEvent event, std::uint32_t detail) {
    pushEvent(event, detail);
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

void Recorder::pushEvent(TraceEvent event, std::uint32_t detail) {
    TraceRecord r;
    r.kind = RecordKind::Event;
    stamp(r);
    r.event = event;
    r.number = static_cast<std::int32_t>(detail);
    push(r);
}

void Recorder::push(const TraceRecord& record) {
    const std::lock_guard lock(m_lock);
    m_ring[m_next & m_mask] = record;
    ++m_next;
}

std::uint64_t Recorder::written() const {
    const std::lock_guard lock(m_lock);
    return m_next;
}

std::uint64_t Recorder::oldest() const {
    const std::lock_guard lock(m_lock);
    return m_next > m_ring.size() ? m_next - m_ring.size() : 0;
}

bool Recorder::finished() const {
    const std::lock_guard lock(m_lock);
    return m_finished;
}

std::uint64_t Recorder::copy(std::uint64_t from, std::vector<TraceRecord>& out, std::size_t most,
                             std::uint64_t& lost) const {
    const std::lock_guard lock(m_lock);
    const std::uint64_t oldest = m_next > m_ring.size() ? m_next - m_ring.size() : 0;
    lost = 0;
    if (from < oldest) {
        lost = oldest - from;
        from = oldest;
    }
    const std::uint64_t until = std::min<std::uint64_t>(m_next, from + most);
    for (std::uint64_t n = from; n < until; ++n) {
        out.push_back(m_ring[n & m_mask]);
    }
    return until;
}

} // namespace pasteurizer
