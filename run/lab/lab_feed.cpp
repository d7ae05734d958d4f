/*
 * Turns what happens in a run into records in the lab's channel. The callbacks keep one standing
 * state, m_state, and push events as they occur, while writeState decides when a copy of that
 * state joins them in the ring. On a scan tick the signals are sampled first, then compared with
 * the previous sample, then the checks are told, and the state is offered last, so it carries that
 * tick's events in its counts. Faults travel beside the ring, with just a marker in it.
 */
#include "run/lab/lab_feed.h"

#include "run/lab/fault_text.h"
#include "run/run.h"

#include <algorithm>
#include <tuple>

namespace pasteurizer::lab {

LabFeed::LabFeed(const Run& run, LabChannel& channel, WallClock wallClock)
    : m_run(run)
    , m_channel(channel)
    , m_wallClock(wallClock)
    , m_sampler(run) {}

void LabFeed::follow(const Checker& checker) {
    m_checker = &checker;
    // Sized here so that tellChecks need not allocate during a tick; it stops at the shorter of
    // this list and the checker's outcomes.
    m_told.assign(checker.outcomes().size(), CheckState::Pending);
    countChecks();
}

void LabFeed::follow(faults::FaultLayer& layer) {
    m_faults = &layer;
    layer.addListener(*this);
}

void LabFeed::faultsArmed() {
    if (m_faults == nullptr) {
        return;
    }
    FaultsRecord& record = m_channel.faults.back();
    // The buffer is reused, so it is cleared first: otherwise a line whose fault is gone would
    // keep its old text.
    record = FaultsRecord{};
    for (std::size_t i = 0; i < faults::lineCount; ++i) {
        const faults::Fault& fault = m_faults->fault(static_cast<faults::Line>(i));
        if (fault.kind != faults::Kind::None) {
            writeFault(fault, record.lines[i]);
        }
    }
    for (const faults::ArmedFault& armed : m_faults->armed()) {
        if (record.pendingCount == record.pending.size()) {
            break; // the layer holds no more
        }
        writeArmedFault(armed, record.pending[record.pendingCount++]);
    }
    // Published before the marker, which holds no faults itself: whoever pops it must find the new
    // record in place. If the ring is full, the marker is lost but the record still stands.
    m_channel.faults.publish();
    push(FaultsChanged{});
}

void LabFeed::faultChanged(const faults::Fault& /*fault*/) {
    // The whole record is rebuilt rather than one line patched, so the faults in effect and those
    // pending agree.
    faultsArmed();
}

EventRecord LabFeed::event(EventKind kind) const {
    EventRecord record;
    record.kind = kind;
    record.t = std::chrono::duration<double>(m_run.now()).count();
    record.tick = m_run.scans();
    return record;
}

void LabFeed::push(const LabRecord& record) {
    static_cast<void>(m_channel.records.push(record)); // a full ring counts what it drops
}

void LabFeed::pushEvent(const EventRecord& event) {
    if (!m_channel.records.push(event)) {
        // The count is part of the state, so a lost event makes the next state differ and be
        // written. State records and fault markers that find no room are not counted here.
        ++m_state.dropped.queue;
    }
}

// A token bucket on the wall clock: serialRate lines a second, serialBurst at once.
bool LabFeed::serialAllowed() {
    const Steady::time_point now = m_wallClock();
    // The first call has no earlier time to refill from and starts on the full bucket. With the
    // bucket empty, 0.25 s brings 2.5 tokens: two lines pass and 0.5 is kept for later.
    if (m_serialStarted) {
        const double refill = std::chrono::duration<double>(now - m_serialRefilled).count() * serialRate;
        m_serialTokens = std::min<double>(serialBurst, m_serialTokens + refill);
    }
    m_serialStarted = true;
    m_serialRefilled = now;
    if (m_serialTokens < 1) {
        return false;
    }
    m_serialTokens -= 1;
    return true;
}

void LabFeed::started() {
    m_batchEnd.restart();
    // This sample is the baseline for the first tick, so an alarm already on at the start gives no
    // event.
    m_sampler.sample();
    m_state.values = m_sampler.values();
    m_state.changed = m_state.values.t;
    countChecks();
    writeState(true);
    faultsArmed();
}

void LabFeed::pressed(Button button, RunTime /*time*/) {
    if (button == Button::START) {
        pushEvent(event(EventKind::Start));
    }
}

void LabFeed::tickEnds(Timer timer) {
    if (timer != Timer::Scan) {
        return;
    }
    // A copy, because m_state.values is overwritten just below, whereas `now` refers to the new
    // values in place.
    const RunSignals before = m_state.values;
    m_sampler.sample();
    m_state.values = m_sampler.values();
    m_state.paused = m_run.paused();
    const RunSignals& now = m_state.values;
    if (before.pump != now.pump || before.valve != now.valve || before.heater != now.heater ||
        before.chiller != now.chiller || before.d != now.d || before.level != now.level) {
        m_state.changed = now.t; // the controller did something (a display's "last change")
    }
    for (const auto& [name, was, is] : {std::tuple{"boiling", before.boiling, now.boiling},
                                        std::tuple{"freezing", before.freezing, now.freezing}}) {
        // Only a change is told: freezing read as 0, 1, 1, 0 over four ticks gives two events, one
        // on and one off.
        if (was != is) {
            EventRecord alarm = event(EventKind::Alarm);
            alarm.name.assign(name);
            alarm.on = is != 0;
            pushEvent(alarm);
        }
    }
    if (m_batchEnd.endsWith(m_run.state())) {
        m_batchEnd.restart();
        ++m_state.batches;
        EventRecord batch = event(EventKind::Batch);
        batch.number = m_state.batches;
        pushEvent(batch);
    }
    tellChecks();
    writeState(false);
}

void LabFeed::pausedChanged(bool paused, RunTime /*time*/) {
    m_state.paused = paused;
    pushEvent(event(paused ? EventKind::Pause : EventKind::Resume));
    // Written at once, since a change held back for the gap would have to wait for a later tick.
    writeState(true);
}

void LabFeed::errorRaised(int number, std::string_view message) {
    EventRecord error = event(EventKind::Error);
    error.number = static_cast<std::uint32_t>(number);
    error.text.assign(message);
    // Pushed before the state is written, so that if the ring drops the event, the state's drop
    // count already includes it.
    pushEvent(error);
    m_state.hasError = true;
    m_state.error.assign(message);
    writeState(true);
}

void LabFeed::serialLine(RunTime /*time*/, std::string_view line) {
    if (!serialAllowed()) {
        ++m_serialLeftOut;
        ++m_state.dropped.serial;
        return;
    }
    EventRecord serial = event(EventKind::Serial);
    serial.text.assign(line);
    // After three refused lines the next one sent carries 3 and the count starts again, while
    // dropped.serial keeps the run's total.
    serial.number = m_serialLeftOut;
    m_serialLeftOut = 0;
    pushEvent(serial);
}

void LabFeed::ended(RunTime /*time*/) {
    // Catches rules decided after the last scan tick, so the final state has their counts.
    tellChecks();
    writeState(true);
}

void LabFeed::countChecks() {
    if (m_checker == nullptr) {
        return;
    }
    CheckCounts counts;
    for (const CheckOutcome& outcome : m_checker->outcomes()) {
        switch (outcome.state) {
        case CheckState::Passed:
            ++counts.passed;
            break;
        case CheckState::Failed:
            ++counts.failed;
            break;
        case CheckState::Pending:
            ++counts.pending;
            break;
        }
    }
    m_state.checks = counts;
}

// A rule decided since the last look is an event; a restart (a new batch) sets them pending again.
void LabFeed::tellChecks() {
    if (m_checker == nullptr || m_checker->changes() == m_checkChanges) {
        return;
    }
    m_checkChanges = m_checker->changes();
    const auto& outcomes = m_checker->outcomes();
    for (std::size_t i = 0; i < outcomes.size() && i < m_told.size(); ++i) {
        const CheckOutcome& outcome = outcomes[i];
        if (outcome.state != m_told[i] && outcome.state != CheckState::Pending) {
            EventRecord check = event(EventKind::Check);
            check.on = outcome.state == CheckState::Passed;
            check.name.assign(outcome.name);
            check.rule.assign(outcome.rule);
            check.text.assign(outcome.reason);
            pushEvent(check);
        }
        // Also stored when a rule goes back to pending, which gives no event itself but lets the
        // same result be told again in the next batch.
        m_told[i] = outcome.state;
    }
    countChecks();
}

void LabFeed::writeState(bool now) {
    const Steady::time_point wall = m_wallClock();
    if (!m_anyWritten || !sameApartFromTime(m_state, m_written)) {
        // Stays set until a write, even if the values return to what was last told. With a 20 ms
        // gap, a change 5 ms after a write is held, still waits at 15 ms and goes out on a tick at
        // 25 ms.
        m_held = true;
    }
    if (now || (m_held && wall - m_lastWrite >= stateGap) || wall - m_lastWrite >= keepAlive) {
        push(m_state);
        m_written = m_state;
        m_anyWritten = true;
        m_held = false;
        m_lastWrite = wall;
    }
}

} // namespace pasteurizer::lab
