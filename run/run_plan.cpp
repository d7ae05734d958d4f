#include "run/run_plan.h"

#include "run/run_duration.h"

#include <algorithm>

namespace pasteurizer {

std::optional<RunEnd> parseRunEnd(std::string_view text) {
    if (text == "batch") {
        return RunEnd{RunEnd::Kind::Batch, RunTime{0}};
    }
    if (const auto time = parseRunDuration(text)) {
        return RunEnd{RunEnd::Kind::Time, *time};
    }
    return std::nullopt;
}

RunPlan::RunPlan(Run& run, std::vector<RunTime> presses, RunEnd end)
    : m_run(run)
    , m_presses(std::move(presses))
    , m_end(end) {
    std::sort(m_presses.begin(), m_presses.end());
}

RunTime RunPlan::nextStop() const {
    RunTime stop = RunTime::max();
    if (m_nextPress < m_presses.size()) {
        stop = m_presses[m_nextPress];
    }
    if (m_end.kind == RunEnd::Kind::Time) {
        stop = std::min(stop, m_end.time);
    }
    return std::min(stop, m_cap);
}

void RunPlan::advanceTo(RunTime time, bool skipMissed) {
    if (m_end.kind == RunEnd::Kind::Time) {
        time = std::min(time, m_end.time);
    }
    time = std::min(time, m_cap);
    while (!finished() && !m_run.paused()) {
        RunTime stop = std::min(time, nextStop());
        if (m_end.kind == RunEnd::Kind::Batch) {
            // One tick at a time: the run stops with the tick that drained the tank.
            stop = std::min(stop, m_run.nextDue());
        }
        m_run.advanceTo(stop, skipMissed);
        if (m_run.now() < stop) {
            return; // the run has ended or paused on the way
        }
        if (m_nextPress < m_presses.size() && m_presses[m_nextPress] <= stop) {
            ++m_nextPress;
            m_run.press(Button::START);
        }
        if (m_end.kind == RunEnd::Kind::Time && m_run.now() >= m_end.time) {
            m_finished = true;
        }
        if (!m_finished && m_run.running() && m_run.now() >= m_cap) {
            m_capped = true; // the end (a drained tank at this very tick, a time) did not come first
            m_finished = true;
        }
        if (stop >= time) {
            return;
        }
    }
}

void RunPlan::tickEnds(Timer timer) {
    if (timer != Timer::Scan || m_end.kind != RunEnd::Kind::Batch) {
        return;
    }
    if (m_batchEnd.endsWith(m_run.state())) {
        m_finished = true;
    }
}

void RunPlan::errorRaised(int /*number*/, std::string_view /*message*/) {
    m_finished = true;
}

} // namespace pasteurizer
