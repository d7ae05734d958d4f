/*
 * Keeps each timer's period and next due time; next() only looks, while take() hands out one tick
 * and moves that timer alone, so repeated calls drain what is due.
 */
#include "run/schedule.h"

namespace pasteurizer {
namespace {

constexpr std::size_t index(Timer timer) {
    return static_cast<std::size_t>(timer);
}

} // namespace

Schedule::Schedule() {
    m_period[index(Timer::Scan)] = scanPeriod;
    m_period[index(Timer::Pulse)] = pulsePeriod;
    m_next[index(Timer::Scan)] = scanPeriod;
    m_next[index(Timer::Pulse)] = pulsePeriod;
}

void Schedule::setControllerPeriod(RunTime period) {
    const std::size_t c = index(Timer::Controller);
    m_period[c] = period;
    m_next[c] = period;
}

Schedule::Due Schedule::next() const {
    Due due{Timer::Scan, m_next[index(Timer::Scan)]};
    for (std::size_t t = 0; t < timerCount; ++t) {
        if (m_period[t].count() > 0 && m_next[t] < due.time) {
            due = {static_cast<Timer>(t), m_next[t]};
        }
    }
    return due;
}

bool Schedule::take(RunTime now, bool skipMissed, Due& due) {
    bool found = false;
    for (std::size_t t = 0; t < timerCount; ++t) {
        if (m_period[t].count() <= 0 || m_next[t] > now) {
            continue;
        }
        RunTime time = m_next[t];
        if (skipMissed) {
            // Whole periods only: due at 60 ms with now at 200 ms, 140 / 60 gives 2, so the tick
            // is stamped 180 ms.
            time += (now - time) / m_period[t] * m_period[t]; // the latest time it was due
        }
        // Strictly earlier, so at 3 s, where both fall due, Scan goes before Pulse.
        if (!found || time < due.time) {
            due = {static_cast<Timer>(t), time};
            found = true;
        }
    }
    if (found) {
        // Counted from the due time, not from now: 240 ms follows 180.
        m_next[index(due.timer)] = due.time + m_period[index(due.timer)];
    }
    return found;
}

} // namespace pasteurizer
